// Work held back while the card is on its way to the screen. The card's page and the windows
// made ahead for the next capture share the main thread and one web process: made while the card
// loads, those windows put it on screen up to a second late. They wait for it instead, the card
// being what the user looks at and the next capture seconds away.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace preview {

class CardWait {
 public:
  // A card is on its way: work handed to `hold` waits from now on. Answers this wait's number.
  std::uint64_t expect();
  // Runs `work` at once when no card is on its way, else keeps it for `settle`.
  void hold(std::function<void()> work);
  // The card is on screen or put away: runs what was held, in the order it came, and waits no more.
  void settle();
  // `settle` when wait `number` is still the one under way (a late time limit of an earlier card
  // does nothing).
  void settle_if(std::uint64_t number);
  bool waiting() const { return waiting_; }

 private:
  bool waiting_ = false;
  std::uint64_t number_ = 0;
  std::vector<std::function<void()>> held_;
};

}  // namespace preview
