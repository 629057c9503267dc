// The tray and menu pictures, drawn as shapes on a 36-unit grid and sampled 4×4 per pixel.
// Linux panels have no template images, so the monochrome ones are drawn in the colour that
// suits a dark or light panel, and the recording picture in its red.
#include <cmath>
#include <functional>
#include <numbers>

#include "shell/tray.hpp"

namespace tray {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb ON_DARK = {242, 242, 242};
constexpr Rgb ON_LIGHT = {46, 46, 48};
constexpr Rgb RECORDING_ON_DARK = {251, 113, 133};
constexpr Rgb RECORDING_ON_LIGHT = {225, 29, 72};
constexpr Rgb ROSE = {244, 63, 94};
constexpr Rgb TEAL = {20, 184, 166};

using Shape = std::function<bool(double x, double y)>;

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double len2 = dx * dx + dy * dy;
  double t = len2 == 0 ? 0 : std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool line(double x, double y, double ax, double ay, double bx, double by, double width = 2.6) {
  return segment_distance(x, y, ax, ay, bx, by) <= width / 2;
}
bool disc(double x, double y, double cx, double cy, double r) { return std::hypot(x - cx, y - cy) <= r; }
bool ring(double x, double y, double cx, double cy, double r, double width = 2.6) {
  return std::abs(std::hypot(x - cx, y - cy) - r) <= width / 2;
}
bool box(double x, double y, double x0, double y0, double x1, double y1) {
  return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}
bool outline(double x, double y, double x0, double y0, double x1, double y1, double width = 2.6) {
  double h = width / 2;
  return box(x, y, x0 - h, y0 - h, x1 + h, y1 + h) && !box(x, y, x0 + h, y0 + h, x1 - h, y1 - h);
}
// Angle of a point round a centre, in degrees clockwise from straight up.
double bearing(double x, double y, double cx, double cy) {
  double a = std::atan2(x - cx, cy - y) * 180 / std::numbers::pi;
  return a < 0 ? a + 360 : a;
}
bool triangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy) {
  auto side = [&](double x0, double y0, double x1, double y1) { return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0); };
  double d1 = side(ax, ay, bx, by), d2 = side(bx, by, cx, cy), d3 = side(cx, cy, ax, ay);
  bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// Four corner brackets: the selection frame every tray picture carries.
bool brackets(double x, double y, double lo, double hi, double arm, double width) {
  auto corner = [&](double cx, double cy, double sx, double sy) {
    return line(x, y, cx, cy, cx + sx * arm, cy, width) || line(x, y, cx, cy, cx, cy + sy * arm, width);
  };
  return corner(lo, lo, 1, 1) || corner(hi, lo, -1, 1) || corner(lo, hi, 1, -1) || corner(hi, hi, -1, -1);
}

Picture draw(int size, const Shape& shape, Rgb colour) {
  Picture p{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4), 0)};
  constexpr int SAMPLES = 4;
  double unit = 36.0 / size;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int hits = 0;
      for (int sy = 0; sy < SAMPLES; ++sy) {
        for (int sx = 0; sx < SAMPLES; ++sx) {
          if (shape((px + (sx + 0.5) / SAMPLES) * unit, (py + (sy + 0.5) / SAMPLES) * unit)) ++hits;
        }
      }
      auto* out = &p.rgba[static_cast<std::size_t>((py * size + px) * 4)];
      out[0] = colour.r;
      out[1] = colour.g;
      out[2] = colour.b;
      out[3] = static_cast<std::uint8_t>(std::lround(255.0 * hits / (SAMPLES * SAMPLES)));
    }
  }
  return p;
}

Shape menu_shape(std::string_view name) {
  if (name == "area") return [](double x, double y) { return brackets(x, y, 7, 29, 7, 2.6); };
  if (name == "fullscreen") {
    return [](double x, double y) { return outline(x, y, 6, 8, 30, 25) || line(x, y, 13, 30, 23, 30); };
  }
  if (name == "text") {
    return [](double x, double y) { return line(x, y, 9, 8, 27, 8, 3) || line(x, y, 18, 8, 18, 29, 3); };
  }
  if (name == "delay") {
    return [](double x, double y) {
      return ring(x, y, 18, 20, 11) || line(x, y, 18, 20, 18, 13) || line(x, y, 18, 20, 23, 23) ||
             line(x, y, 14, 5, 22, 5);
    };
  }
  if (name == "repeat") {
    return [](double x, double y) {
      double a = bearing(x, y, 18, 18);
      bool arc = ring(x, y, 18, 18, 10.5) && !(a > 20 && a < 75);
      return arc || triangle(x, y, 24, 5, 31, 14, 20, 15);
    };
  }
  if (name == "pin") return [](double x, double y) { return disc(x, y, 18, 12, 7) || line(x, y, 18, 18, 18, 31); };
  if (name == "record") return [](double x, double y) { return ring(x, y, 18, 18, 12) || disc(x, y, 18, 18, 6); };
  if (name == "stop") {
    return [](double x, double y) { return ring(x, y, 18, 18, 12) || box(x, y, 13, 13, 23, 23); };
  }
  if (name == "recent") {
    return [](double x, double y) {
      return line(x, y, 9, 11, 27, 11) || line(x, y, 9, 18, 27, 18) || line(x, y, 9, 25, 21, 25);
    };
  }
  if (name == "edit") {
    return [](double x, double y) {
      return line(x, y, 12, 24, 26, 10, 5) || triangle(x, y, 7, 29, 8.5, 21.5, 14.5, 27.5);
    };
  }
  if (name == "folder") {
    return [](double x, double y) { return outline(x, y, 5, 12, 31, 28) || box(x, y, 3.7, 7.5, 16, 12); };
  }
  if (name == "report") {
    return [](double x, double y) { return outline(x, y, 6, 7, 30, 23) || triangle(x, y, 10, 23, 10, 31, 18, 23); };
  }
  if (name == "settings") {
    return [](double x, double y) {
      if (ring(x, y, 18, 18, 8, 3.4)) return true;
      for (int i = 0; i < 8; ++i) {
        double a = i * std::numbers::pi / 4;
        if (line(x, y, 18 + 9 * std::sin(a), 18 - 9 * std::cos(a), 18 + 13 * std::sin(a), 18 - 13 * std::cos(a), 3.4)) {
          return true;
        }
      }
      return false;
    };
  }
  if (name == "quit") {
    return [](double x, double y) {
      double a = bearing(x, y, 18, 19);
      return (ring(x, y, 18, 19, 11) && !(a < 40 || a > 320)) || line(x, y, 18, 5, 18, 17);
    };
  }
  if (name == "pause")
    return [](double x, double y) { return box(x, y, 11, 9, 15.5, 27) || box(x, y, 20.5, 9, 25, 27); };
  if (name == "resume") return [](double x, double y) { return triangle(x, y, 12, 8, 12, 28, 28, 18); };
  if (name == "update") {
    return [](double x, double y) {
      return ring(x, y, 18, 18, 13) || line(x, y, 18, 10, 18, 25) || line(x, y, 12, 19, 18, 25) ||
             line(x, y, 24, 19, 18, 25);
    };
  }
  return {};
}

}  // namespace

Picture tray_image(TrayIconKind kind, bool dark) {
  auto frame = [](double x, double y) { return brackets(x, y, 4, 32, 8, 3); };
  switch (kind) {
    case TrayIconKind::Idle:
      return draw(
          36, [&](double x, double y) { return frame(x, y) || std::abs(x - 18) + std::abs(y - 18) <= 6.5; },
          dark ? ON_DARK : ON_LIGHT);
    case TrayIconKind::Recording:
      return draw(
          36, [&](double x, double y) { return frame(x, y) || disc(x, y, 18, 18, 7); },
          dark ? RECORDING_ON_DARK : RECORDING_ON_LIGHT);
    case TrayIconKind::Paused:
      return draw(
          36,
          [&](double x, double y) { return frame(x, y) || box(x, y, 12.5, 11, 16, 25) || box(x, y, 20, 11, 23.5, 25); },
          dark ? ON_DARK : ON_LIGHT);
  }
  return {};
}

Picture menu_picture(std::string_view name, bool dark, int size_px) {
  auto shape = menu_shape(name);
  if (!shape)
    return Picture{size_px, size_px, std::vector<std::uint8_t>(static_cast<std::size_t>(size_px * size_px * 4), 0)};
  Rgb colour = name == "stop" ? ROSE : name == "update" ? TEAL : dark ? ON_DARK : ON_LIGHT;
  return draw(size_px, shape, colour);
}

}  // namespace tray
