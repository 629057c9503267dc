// How large the editor window is for a picture, and where it goes: the picture at its size in
// points, shrunk (never enlarged) to fit 85% of its monitor's work area with room for the page's
// bars, never smaller than the window's minimum.
#pragma once

#include <optional>

#include "capture/frame.hpp"

namespace editor {

inline constexpr double SHARE_OF_WORK_AREA = 0.85;
inline constexpr double BAR_HEIGHT = 96;
inline constexpr double ROOM_WITHOUT_MONITOR_W = 1280;
inline constexpr double ROOM_WITHOUT_MONITOR_H = 704;
inline constexpr double MIN_W = 580;
inline constexpr double MIN_H = 440;
inline constexpr double EMPTY_W = 760;
inline constexpr double EMPTY_H = 520;

// A monitor: its whole rectangle and its work area in physical pixels, and its scale factor.
struct Monitor {
  double x = 0, y = 0, w = 0, h = 0;
  double work_x = 0, work_y = 0, work_w = 0, work_h = 0;
  double scale = 1;
};

struct Geometry {
  double width = 0;  // inner size in points
  double height = 0;
  std::optional<Monitor> monitor;
};

// The window for a picture of width × height pixels from a display of this scale, on a monitor
// (none: the fixed room).
Geometry fit(std::uint32_t width, std::uint32_t height, double display_scale, std::optional<Monitor> monitor);

// Where a window of w × h points goes to sit centred in the monitor's work area, in points.
std::pair<double, double> centred(const Monitor& monitor, double w, double h);

// The monitor that holds a point given in points (each monitor's rectangle divided by its scale).
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, double x_pt, double y_pt);

}  // namespace editor
