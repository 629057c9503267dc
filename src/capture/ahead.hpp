// A capture's crop, PNG and thumbnail made ahead of its commit. The core sees the button come up
// in an overlay window before that window's page does, so it starts the work for the area it
// expects the page to commit (press to release, snapped to the display as the page snaps it).
// The commit takes the work only when it names exactly that area on that display of that
// capture; any other commit drops it and does its own. Nothing reaches the clipboard or a file
// before the commit.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/frame.hpp"

namespace ahead {

// What the work is for: a capture, the display its crop comes from, the area in desktop points.
struct Key {
  std::uint64_t generation = 0;
  std::uint32_t display_id = 0;
  capture::Rect rect;

  bool operator==(const Key&) const = default;
};

struct Work {
  capture::Frame crop;
  std::optional<std::vector<std::uint8_t>> png;  // none when the encode failed
  std::optional<capture::Frame> thumbnail;
};

// The area, in desktop points, that a plain drag on `display` selects from the press to the
// release (both in the display's points): the release's coordinates stop at the display's near
// edges and reach its far edges from within a point of them; the press stays where it was.
capture::Rect expected_area(double press_x, double press_y, double release_x, double release_y,
                            const capture::DisplayInfo& display);

// The crop of `source` under `rect` (desktop points), its PNG and its thumbnail. The PNG is encoded
// from the pixels where they are in `source`, beside the crop and then the thumbnail: the crop's
// copy does not hold it up. None when the area holds none of the source's pixels.
std::optional<Work> make_work(const capture::Frame& source, const capture::Rect& rect);

// At most one piece of work at a time, each made on a thread of its own.
class Ahead {
 public:
  // Starts `make` for `key`; work held for an earlier key is dropped.
  void start(const Key& key, std::function<std::optional<Work>()> make);
  // The work made for exactly `key`, once it is done; none for any other key. The work held goes
  // either way.
  std::optional<Work> take(const Key& key);
  // Lets go of any work held.
  void drop();

 private:
  std::mutex mutex_;
  std::optional<Key> key_;
  std::future<std::optional<Work>> work_;
};

}  // namespace ahead
