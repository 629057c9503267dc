// The tray and menu pictures, drawn as shapes on a 36-unit grid and sampled 4×4 per pixel.
// Linux panels do not tint pictures to suit themselves, and the theme does not say what colour
// the panel is (GNOME's top bar is dark under the light theme), so the tray pictures carry an
// outline in the opposite tone to their fill and read on light and dark panels alike. The menu
// pictures are grey, which reads on either menu.
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "shell/tray.hpp"
#include "util/threads.hpp"

namespace tray {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// Fill of the idle and paused tray pictures on a dark panel; on a light panel the same tone
// becomes the outline, and ON_LIGHT swaps the other way.
constexpr Rgb ON_DARK = {242, 242, 242};
constexpr Rgb ON_LIGHT = {46, 46, 48};
constexpr Rgb MENU_GREY = {142, 142, 147};
// The outline round a tray picture: its width in grid units and its strongest opacity.
constexpr double HALO_UNITS = 1.6;
constexpr double HALO_ALPHA = 0.85;
constexpr Rgb RECORDING_ON_DARK = {251, 113, 133};
constexpr Rgb RECORDING_ON_LIGHT = {225, 29, 72};
constexpr Rgb ROSE = {244, 63, 94};
constexpr Rgb TEAL = {20, 184, 166};

using Shape = std::function<bool(double x, double y)>;

// Projects the point onto the segment's line and holds t within 0 to 1, so beyond an end the
// distance is to that end point. A segment of no length takes t = 0, which avoids dividing by
// zero.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double len2 = dx * dx + dy * dy;
  double t = len2 == 0 ? 0 : std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Because the distance is measured to the ends too, a stroke has round caps. With width 2.6, a
// line from (9, 11) to (27, 11) covers y from 9.7 to 12.3 and x from 7.7 to 28.3.
bool line(double x, double y, double ax, double ay, double bx, double by, double width = 2.6) {
  return segment_distance(x, y, ax, ay, bx, by) <= width / 2;
}
bool disc(double x, double y, double cx, double cy, double r) { return std::hypot(x - cx, y - cy) <= r; }
// `r` is the middle of the band: radius 12 with width 2.6 covers distances from 10.7 to 13.3.
bool ring(double x, double y, double cx, double cy, double r, double width = 2.6) {
  return std::abs(std::hypot(x - cx, y - cy) - r) <= width / 2;
}
bool box(double x, double y, double x0, double y0, double x1, double y1) {
  return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}
// The stroke lies half outside and half inside the given edges, and unlike `line` it has square
// corners.
bool outline(double x, double y, double x0, double y0, double x1, double y1, double width = 2.6) {
  double h = width / 2;
  return box(x, y, x0 - h, y0 - h, x1 + h, y1 + h) && !box(x, y, x0 + h, y0 + h, x1 - h, y1 - h);
}
// Angle of a point round a centre, in degrees clockwise from straight up.
double bearing(double x, double y, double cx, double cy) {
  // Passing x first and y flipped (y grows downwards here) turns atan2's angle into one from the
  // top: a point to the right gives 90, and one to the left gives -90, which becomes 270.
  double a = std::atan2(x - cx, cy - y) * 180 / std::numbers::pi;
  return a < 0 ? a + 360 : a;
}
bool triangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy) {
  auto side = [&](double x0, double y0, double x1, double y1) { return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0); };
  double d1 = side(ax, ay, bx, by), d2 = side(bx, by, cx, cy), d3 = side(cx, cy, ax, ay);
  // The point is outside when it lies left of one edge and right of another. Testing for mixed
  // signs works for either order of the corners, and a point on an edge, where a side is 0, counts
  // as inside.
  bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// Four corner brackets: the selection frame every tray picture carries.
bool brackets(double x, double y, double lo, double hi, double arm, double width) {
  // `sx` and `sy` are 1 or -1 and point both arms towards the inside of the frame.
  auto corner = [&](double cx, double cy, double sx, double sy) {
    return line(x, y, cx, cy, cx + sx * arm, cy, width) || line(x, y, cx, cy, cx, cy + sy * arm, width);
  };
  return corner(lo, lo, 1, 1) || corner(hi, lo, -1, 1) || corner(lo, hi, 1, -1) || corner(hi, hi, -1, -1);
}

// Coverage goes into alpha alone: the colour is written to every pixel, even a clear one, as
// straight alpha allows. A pixel with 8 of its 16 samples inside gets 127.5, rounded to 128.
Picture draw(int size, const Shape& shape, Rgb colour) {
  Picture p{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4), 0)};
  constexpr int SAMPLES = 4;
  double unit = 36.0 / size;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int hits = 0;
      for (int sy = 0; sy < SAMPLES; ++sy) {
        for (int sx = 0; sx < SAMPLES; ++sx) {
          // Samples sit at the centres of the sub-squares, 0.125, 0.375, 0.625 and 0.875 of a
          // pixel, then are scaled from pixels to grid units.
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

// The shape in `fill`, over an outline of HALO_UNITS round it in `halo`.
Picture draw_outlined(int size, const Shape& shape, Rgb fill, Rgb halo) {
  constexpr int SAMPLES = 4;
  const int grid = size * SAMPLES;
  const double unit = 36.0 / size;
  std::vector<std::uint8_t> hit(static_cast<std::size_t>(grid * grid), 0);
  for (int gy = 0; gy < grid; ++gy) {
    for (int gx = 0; gx < grid; ++gx) {
      hit[static_cast<std::size_t>(gy * grid + gx)] = shape((gx + 0.5) / SAMPLES * unit, (gy + 0.5) / SAMPLES * unit);
    }
  }
  // Every sample within the outline's reach of a hit belongs to the outline.
  const double reach = HALO_UNITS / unit * SAMPLES;
  const int r = static_cast<int>(std::ceil(reach));
  // The offsets within reach, found once: the icon is drawn while the tray starts.
  std::vector<std::pair<int, int>> offsets;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      // Keeping a disc rather than the whole square gives the outline the same thickness in every
      // direction.
      if (std::hypot(dx, dy) <= reach) offsets.emplace_back(dx, dy);
    }
  }
  std::vector<std::uint8_t> near(hit.size(), 0);
  for (int gy = 0; gy < grid; ++gy) {
    for (int gx = 0; gx < grid; ++gx) {
      if (!hit[static_cast<std::size_t>(gy * grid + gx)]) continue;
      for (auto [dx, dy] : offsets) {
        int x = gx + dx, y = gy + dy;
        // Near the edge of the picture the outline is cut off; without this test the index would
        // wrap into a neighbouring row or leave the vector.
        if (x < 0 || y < 0 || x >= grid || y >= grid) continue;
        near[static_cast<std::size_t>(y * grid + x)] = 1;
      }
    }
  }
  Picture p{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4), 0)};
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int fills = 0, halos = 0;
      for (int sy = 0; sy < SAMPLES; ++sy) {
        for (int sx = 0; sx < SAMPLES; ++sx) {
          auto i = static_cast<std::size_t>((py * SAMPLES + sy) * grid + px * SAMPLES + sx);
          fills += hit[i];
          // The offsets include (0, 0), so `near` covers the shape itself as well. The outline
          // therefore also lies under the fill, and no clear seam shows where the fill's edge is
          // only partly covered.
          halos += near[i];
        }
      }
      double af = static_cast<double>(fills) / (SAMPLES * SAMPLES);
      double ah = HALO_ALPHA * halos / (SAMPLES * SAMPLES);
      // The fill is laid over the outline. With 8 fill samples and 16 outline samples, af is 0.5,
      // ah is 0.85 and a is 0.5 + 0.85 * 0.5 = 0.925, stored as 236.
      double a = af + ah * (1 - af);
      auto* out = &p.rgba[static_cast<std::size_t>((py * size + px) * 4)];
      // Dividing by `a` takes the blended colour back to straight alpha: in the same example a
      // fill of 242 over a halo of 46 gives (121 + 19.55) / 0.925, or 152. A clear pixel keeps the
      // fill colour, since there `a` would be a zero divisor.
      auto mix = [&](std::uint8_t f, std::uint8_t h) {
        return a == 0 ? f : static_cast<std::uint8_t>(std::lround((f * af + h * ah * (1 - af)) / a));
      };
      out[0] = mix(fill.r, halo.r);
      out[1] = mix(fill.g, halo.g);
      out[2] = mix(fill.b, halo.b);
      out[3] = static_cast<std::uint8_t>(std::lround(255.0 * a));
    }
  }
  return p;
}

// Maps a picture name to its test on the 36-unit grid. An unknown name gives an empty function,
// which `menu_picture` must check for, because calling it would throw.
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
      // The ring is left open between bearings 20 and 75, at the upper right, where the triangle
      // below forms the arrowhead.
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
      // A thick slanted stroke for the shaft, with a triangle whose point is at the lower left (7,
      // 29).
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
      // Eight teeth, 45 degrees apart, run from radius 9 to 13. The ring reaches out to 9.7, so
      // each tooth overlaps it and no gap shows.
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
      // The ring is open for 40 degrees on either side of straight up, and the upright stroke
      // passes through that gap.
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

// The idle pictures of both looks, drawn ahead while the program starts.
struct DrawnAhead {
  // Guards `started` and `looks`. It is held to set them up or to copy a future, not while waiting
  // for a picture.
  std::mutex lock;
  bool started = false;
  // Shared futures, because `tray_image` may ask for the same look many times and a plain future
  // gives its value only once.
  std::shared_future<Picture> looks[2];  // light, dark
};

DrawnAhead& drawn_ahead() {
  static DrawnAhead ahead;
  return ahead;
}

// Declared ahead because `draw_ahead` and `tray_image` call it before its definition in the second
// unnamed namespace.
Picture draw_tray(TrayIconKind kind, bool dark);

}  // namespace

void draw_ahead() {
  auto& ahead = drawn_ahead();
  std::lock_guard hold(ahead.lock);
  if (ahead.started) return;
  ahead.started = true;
  for (bool dark : {false, true}) {
    // A packaged_task can only be moved, so it is held by a shared_ptr that the thread's lambda
    // can copy. The lambda's share keeps the task alive after this loop ends, and the share kept
    // here lets the catch block run it.
    auto task = std::make_shared<std::packaged_task<Picture()>>([dark] { return draw_tray(TrayIconKind::Idle, dark); });
    // The future is stored before the task can run. As the lock is held through the loop, a caller
    // of `tray_image` sees either no futures or both.
    ahead.looks[dark ? 1 : 0] = task->get_future().share();
    try {
      // If the thread cannot be started, the task runs right here with the lock held; `draw_tray`
      // does not take that lock, so this cannot deadlock.
      threads::spawn_detached(dark ? "tray picture 2" : "tray picture 1", [task] { (*task)(); });
    } catch (const std::system_error&) {
      (*task)();  // no thread to spare: drawn here
    }
  }
}

Picture tray_image(TrayIconKind kind, bool dark) {
  if (kind == TrayIconKind::Idle) {
    // The future is copied under the lock and waited on outside it, so waiting for one look does
    // not hold up a request for the other.
    std::shared_future<Picture> drawn;
    {
      auto& ahead = drawn_ahead();
      std::lock_guard hold(ahead.lock);
      if (ahead.started) drawn = ahead.looks[dark ? 1 : 0];
    }
    // An invalid future means that `draw_ahead` has not run, and the picture is then drawn on the
    // calling thread. Otherwise `get` waits for the drawing to finish and the result is copied
    // out.
    if (drawn.valid()) return drawn.get();
  }
  return draw_tray(kind, dark);
}

namespace {

Picture draw_tray(TrayIconKind kind, bool dark) {
  // The outermost edge of the frame is 4 - 1.5 = 2.5 units from the border, which leaves room for
  // the outline of 1.6.
  auto frame = [](double x, double y) { return brackets(x, y, 4, 32, 8, 3); };
  const Rgb fill = dark ? ON_DARK : ON_LIGHT;
  const Rgb halo = dark ? ON_LIGHT : ON_DARK;
  switch (kind) {
    case TrayIconKind::Idle:
      // The sum of the two distances makes a diamond round the centre, reaching from 11.5 to 24.5
      // on each axis.
      return draw_outlined(
          36, [&](double x, double y) { return frame(x, y) || std::abs(x - 18) + std::abs(y - 18) <= 6.5; }, fill,
          halo);
    case TrayIconKind::Recording:
      // The panel's tone changes the red of the fill, while the outline stays the same neutral
      // tone as in the other two kinds.
      return draw_outlined(
          36, [&](double x, double y) { return frame(x, y) || disc(x, y, 18, 18, 7); },
          dark ? RECORDING_ON_DARK : RECORDING_ON_LIGHT, halo);
    case TrayIconKind::Paused:
      return draw_outlined(
          36,
          [&](double x, double y) { return frame(x, y) || box(x, y, 12.5, 11, 16, 25) || box(x, y, 20, 11, 23.5, 25); },
          fill, halo);
  }
  // Reached just for a value outside the three kinds; the picture is then 0 by 0 with no pixels.
  return {};
}

}  // namespace

Picture menu_picture(std::string_view name, int size_px) {
  auto shape = menu_shape(name);
  // An unknown name still gives a picture of the requested size, fully transparent, so the caller
  // need not handle a missing one.
  if (!shape)
    return Picture{size_px, size_px, std::vector<std::uint8_t>(static_cast<std::size_t>(size_px * size_px * 4), 0)};
  Rgb colour = name == "stop" ? ROSE : name == "update" ? TEAL : MENU_GREY;
  return draw(size_px, shape, colour);
}

}  // namespace tray
