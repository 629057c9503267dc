/*
 * Sizes and places a window in points from monitors measured in physical pixels, dividing by the
 * monitor's scale and counting a scale of zero or less as 1.
 */
#include "editor/geometry.hpp"

#include <algorithm>
#include <vector>

namespace editor {

Geometry fit(std::uint32_t width, std::uint32_t height, double display_scale, std::optional<Monitor> monitor) {
  double room_w = ROOM_WITHOUT_MONITOR_W, room_h = ROOM_WITHOUT_MONITOR_H;
  if (monitor) {
    const double s = monitor->scale > 0 ? monitor->scale : 1;
    room_w = monitor->work_w / s * SHARE_OF_WORK_AREA;
    room_h = monitor->work_h / s * SHARE_OF_WORK_AREA - BAR_HEIGHT;
  }
  const double scale = display_scale <= 1.0 ? 1.0 : display_scale;
  const double pic_w = width / scale, pic_h = height / scale;
  double factor = 1.0;
  // A 2880 × 1800 picture at scale 2 is 1440 × 900 points; in a room of 1224 × 669 the height
  // decides and the factor is about 0.743.
  if (pic_w > 0 && pic_h > 0) factor = std::min({room_w / pic_w, room_h / pic_h, 1.0});
  // A work area lower than the bars gives a negative factor; zero leaves the size to the minimums.
  factor = std::max(factor, 0.0);
  return Geometry{std::max(pic_w * factor, MIN_W), std::max(pic_h * factor + BAR_HEIGHT, MIN_H), monitor};
}

std::pair<double, double> centred(const Monitor& m, double w, double h) {
  const double s = m.scale > 0 ? m.scale : 1;
  return {(m.work_x + (m.work_w - w * s) / 2) / s, (m.work_y + (m.work_h - h * s) / 2) / s};
}

std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, double x_pt, double y_pt) {
  for (const auto& m : monitors) {
    const double s = m.scale > 0 ? m.scale : 1;
    if (x_pt >= m.x / s && x_pt < (m.x + m.w) / s && y_pt >= m.y / s && y_pt < (m.y + m.h) / s) return m;
  }
  return std::nullopt;
}

}  // namespace editor
