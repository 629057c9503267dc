/*
 * Clears the flag and empties the list before running held work, so work that calls hold or expect
 * again cannot disturb the loop over it.
 */
#include "capture/card_wait.hpp"

#include <utility>

namespace preview {

std::uint64_t CardWait::expect() {
  waiting_ = true;
  return ++number_;
}

void CardWait::hold(std::function<void()> work) {
  if (!waiting_) {
    work();
    return;
  }
  held_.push_back(std::move(work));
}

void CardWait::settle() {
  waiting_ = false;
  auto held = std::exchange(held_, {});
  for (auto& work : held) work();
}

void CardWait::settle_if(std::uint64_t number) {
  if (waiting_ && number == number_) settle();
}

}  // namespace preview
