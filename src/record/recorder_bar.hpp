// The recorder bar: a small window at the bottom middle of the recorded display, sized to what
// its page draws. It is made on the first recording and only hidden afterwards. X11 cannot keep
// a window out of a recording, so the bar moves off the recorded area where the monitor has room.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "capture/frame.hpp"
#include "platform/window_look.hpp"

namespace recorder_bar {

inline constexpr std::string_view LABEL = "recorder-bar";
inline constexpr double WIDTH = 240;
inline constexpr double HEIGHT = 46;
inline constexpr double MAX_WIDTH = 640;
inline constexpr double MAX_HEIGHT = 240;
inline constexpr double LIFT = 28;  // from the monitor's bottom edge
inline constexpr double RADIUS = 14;
inline constexpr double GAP = 12;  // from the recorded area, when the bar steps aside

struct Spot {
  double x = 0, y = 0;
  bool clear = true;  // the bar stays off the recorded area
  bool operator==(const Spot&) const = default;
};

// Where a w × h bar goes on a monitor (points): bottom middle, 28 points up; when that covers
// the recorded area, just below the area, else just above it, else where it was.
Spot spot_for(const capture::Rect& monitor, double w, double h, const std::optional<capture::Rect>& avoid);

// The monitor holding the display's centre, else the primary one; none when neither is found.
std::optional<platform::MonitorPx> monitor_of(const capture::DisplayInfo& display);

// Main thread: makes or hides and places the bar for a recording of `area` on `display`.
std::expected<void, std::string> open(const capture::DisplayInfo& display, const capture::Rect& area);

// The command's size rule: "not a size" below 1 or not finite, else rounded up and capped.
std::expected<std::pair<double, double>, std::string> fitted_size(double width, double height);

// Main thread: sizes the bar to its page and places it again.
std::expected<void, std::string> fit(double w, double h);

// Main thread.
bool exists();
std::expected<void, std::string> hide();

}  // namespace recorder_bar
