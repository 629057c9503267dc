// The post-capture card: one small window at the bottom right of the work area that shows the
// current capture (or the latest text capture) and what became of it. It is made hidden once,
// its page loaded and waiting, and shown again for every capture; the page draws it, runs its
// countdown and asks for its dismissal. Window functions run on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "capture/preview.hpp"
#include "platform/window_look.hpp"

namespace preview {

inline constexpr std::string_view LABEL = "preview";
inline constexpr std::string_view PAGE = "preview.html";
inline constexpr std::string_view TITLE = "Kinbolt capture";
inline constexpr double WIDTH = 320;
inline constexpr double HEIGHT = 300;
inline constexpr double RADIUS = 14;

struct Spot {
  double x = 0;
  double y = 0;
  bool operator==(const Spot&) const = default;
};

// Where the card goes for a capture of this display: 20 points inside the bottom-right corner of
// its monitor's work area (the monitor's part of `work_area`, or the whole monitor), in points;
// without a monitor under the display's centre, 20 points from the display's right edge and 100
// from its bottom.
struct Placement {
  Spot spot;
  bool on_monitor = false;
};
Placement place_for(const capture::DisplayInfo& display, const std::vector<platform::MonitorPx>& monitors,
                    std::optional<platform::PixelRect> work_area);

// The `text` member of PreviewInfo for a stored text value (null when none is stored).
nlohmann::ordered_json text_info(const std::optional<TextValue>& value);

// PreviewInfo of a record.
nlohmann::ordered_json info_json(const CaptureRecord& record, bool can_upload);

// Shows the card for the current capture, or moves the open card to it and tells its page;
// nothing when there is no current capture. Main thread.
std::expected<void, std::string> open();

// The card's page has put it on screen: work held back for it runs now. Main thread.
void shown();

// Runs `work` once the card on its way is on screen or put away (1.5 s at most), or at once when
// no card is on its way: for work that would compete with the card for the main thread and the
// web process. Main thread.
void after_shown(std::function<void()> work);

// Puts the card away (hidden, its page kept for the next capture). Main thread.
void close();

// Makes the hidden card window ahead of the first capture. Main thread.
void prepare();

}  // namespace preview
