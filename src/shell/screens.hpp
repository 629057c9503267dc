// The pointer and the displays as the window helpers see them: the XRandR monitors, in points
// (device pixels divided by the scale factor).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_look.hpp"

namespace screens {

struct MonitorPt {
  double x = 0, y = 0, w = 0, h = 0;
};

// The pointer position in points, or "pointer position unavailable ({error})".
std::expected<std::pair<double, double>, std::string> pointer();

// The monitor that holds a point, from a list in points.
std::optional<MonitorPt> monitor_at(const std::vector<MonitorPt>& monitors, double x, double y);

// Main thread: centres the window on the monitor under the pointer and gives it this size in
// points; when that monitor cannot be had the window is centred on its screen, its size kept.
void centre_at_pointer(platform::NativeWindow window, double width_pt, double height_pt);

}  // namespace screens
