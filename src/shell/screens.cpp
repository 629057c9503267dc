/*
 * Divides pointer and monitor pixels by the scale factor, so that the two can be compared in
 * points, and uses them to centre a window on the monitor under the pointer.
 */
#include "shell/screens.hpp"

#include "util/main_thread.hpp"

namespace screens {
namespace {

// Reads the scale on the main thread whichever thread asks; 1 when the call gives no value.
int scale() {
  if (main_thread::is_current()) return platform::primary_scale();
  return main_thread::call([] { return platform::primary_scale(); }).value_or(1);
}

std::expected<std::vector<MonitorPt>, std::string> monitors_pt(int factor) {
  auto px = platform::monitors();
  if (!px) return std::unexpected(px.error());
  std::vector<MonitorPt> out;
  for (const auto& m : *px) {
    out.push_back(MonitorPt{static_cast<double>(m.x) / factor, static_cast<double>(m.y) / factor,
                            static_cast<double>(m.w) / factor, static_cast<double>(m.h) / factor});
  }
  return out;
}

}  // namespace

std::expected<std::pair<double, double>, std::string> pointer() {
  platform::PointerProbe probe;
  auto px = probe.position_px();
  if (!px) return std::unexpected("pointer position unavailable (" + px.error() + ")");
  int factor = scale();
  if (factor <= 0) factor = 1;
  return std::pair{static_cast<double>(px->first) / factor, static_cast<double>(px->second) / factor};
}

// The left and top edges belong to a monitor, the right and bottom do not: with two monitors 1920
// wide side by side, x = 1920 is on the second. Where monitors overlap, the first in the list
// wins.
std::optional<MonitorPt> monitor_at(const std::vector<MonitorPt>& monitors, double x, double y) {
  for (const auto& m : monitors) {
    if (x >= m.x && x < m.x + m.w && y >= m.y && y < m.y + m.h) return m;
  }
  return std::nullopt;
}

void centre_at_pointer(platform::NativeWindow window, double width_pt, double height_pt) {
  auto at = pointer();
  auto list = monitors_pt(scale());
  std::optional<MonitorPt> monitor;
  if (at && list) monitor = monitor_at(*list, at->first, at->second);
  if (!monitor) {
    platform::centre_on_screen(window);
    return;
  }
  // Half the spare space goes on each side: 800 wide on a monitor with x = 1920 and w = 1600 gives
  // 1920 + 400 = 2320.
  platform::place(window, monitor->x + (monitor->w - width_pt) / 2, monitor->y + (monitor->h - height_pt) / 2, width_pt,
                  height_pt);
}

}  // namespace screens
