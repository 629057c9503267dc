/*
 * Opens, resizes, fades in and dims the small windows that float captured pictures over the
 * desktop. `open` picks a monitor, lets `plan` and `cascade` work out size and corner, records the
 * pin under its label and then makes the window. Later calls find the pin by that label in one
 * shared, mutex-guarded map, and a window-destroyed listener takes it out again. Window placement
 * is passed in points while the arithmetic on monitors is in physical pixels, so values are
 * multiplied or divided by the primary scale on the way.
 */
#include "capture/pins.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "diag/diag.hpp"
#include "platform/work_area.hpp"
#include "shell/hud_window.hpp"
#include "shell/window_capture.hpp"
#include "util/registry.hpp"
#include "webshell/windows.hpp"

namespace pin {

namespace {

constexpr std::chrono::milliseconds FADE_IN{140};

Pins& pins() { return registry::get<Pins>(); }

// Strict comparisons: rectangles that merely touch at an edge do not overlap.
bool overlaps(const platform::PixelRect& a, double x, double y, double w, double h) {
  return x < a.x + a.w && a.x < x + w && y < a.y + a.h && a.y < y + h;
}

// The right and bottom edges are excluded, so a point on the border of two adjacent monitors
// belongs to one of them.
bool contains(const platform::MonitorPx& m, double x, double y) {
  return x >= m.x && x < m.x + m.w && y >= m.y && y < m.y + m.h;
}

platform::PixelRect rect_of(const platform::MonitorPx& m) { return {m.x, m.y, m.w, m.h}; }

// The monitor's part of the desktop's work area, or the whole monitor.
platform::PixelRect work_area_of(const platform::MonitorPx& m) {
  auto area = platform::work_area();
  if (!area) return rect_of(m);
  int l = std::max(m.x, area->x), t = std::max(m.y, area->y);
  int r = std::min(m.x + m.w, area->x + area->w), b = std::min(m.y + m.h, area->y + area->h);
  // An empty intersection means the work area lies wholly off this monitor, which then counts as
  // free in full.
  if (r <= l || b <= t) return rect_of(m);
  return {l, t, r - l, b - t};
}

// At least 1, because callers divide by it.
double scale_now() { return std::max(1, platform::primary_scale()); }

// `p.at` is in pixels and the options take whole points, hence the division and rounding. `open`
// places the window again with the unrounded values.
webshell::windows::Options window_options(const Plan& p, double scale) {
  auto o = hud_window::options(TITLE, static_cast<int>(std::lround(p.width)), static_cast<int>(std::lround(p.height)));
  o.x = static_cast<int>(std::lround(p.at.x / scale));
  o.y = static_cast<int>(std::lround(p.at.y / scale));
  return o;
}

double round_limited(double v, double low, double high) { return std::clamp(std::round(v), low, high); }

}  // namespace

std::pair<double, double> picture_size_pt(const capture::Frame& frame) {
  const double s = std::max(frame.display.scale, 1.0);
  return {frame.width / s, frame.height / s};
}

// A picture whose place still overlaps its monitor opens there at captured size, shrunk to the
// work area if need be. Otherwise it is centred in at most half the work area each way and never
// enlarged. For example, 800x600 pixels captured at scale 2 is 400x300 points; a 1920x1080 pixel
// work area at scale 2 is 960x540 points, so k = min(1.2, 0.9, 1) = 0.9 and the pin is 360x270
// points at pixel offset (600, 270).
Plan plan(const Opening& o) {
  const double s = o.scale > 0 ? o.scale : 1.0;
  const double cs = std::max(o.capture_scale, 1.0);
  const double w = o.width_px / cs, h = o.height_px / cs;
  const double area_w = o.work_area.w / s, area_h = o.work_area.h / s;
  if (o.monitor_found && o.place && overlaps(o.monitor, o.place->x * s, o.place->y * s, w * s, h * s)) {
    // The third term is the width at which the height just fills the work area, so the one minimum
    // bounds both sides and keeps the proportions.
    const double width = std::min({w, area_w, area_h * w / h});
    const double height = width * h / w;
    const double right = o.work_area.x + o.work_area.w - width * s;
    const double bottom = o.work_area.y + o.work_area.h - height * s;
    const double x = std::max<double>(o.work_area.x, std::min(o.place->x * s, right));
    const double y = std::max<double>(o.work_area.y, std::min(o.place->y * s, bottom));
    return Plan{{x, y}, width, height};
  }
  const double k = std::min({area_w / 2 / w, area_h / 2 / h, 1.0});
  const double width = k * w, height = k * h;
  return Plan{{o.work_area.x + (area_w - width) * s / 2, o.work_area.y + (area_h - height) * s / 2}, width, height};
}

// Compares with where pins opened, not where they are now. With scale 2 the step is 48 pixels: if
// pins opened at (100, 100) and (148, 148), a third planned for (100, 100) lands at (196, 196). A
// step is far longer than the one-pixel tolerance, so each opened point can block at most one
// position and the loop ends.
Point cascade(Point at, const std::vector<Point>& opened, double scale) {
  const double step = CASCADE_PT * (scale > 0 ? scale : 1.0);
  auto taken = [&] {
    return std::ranges::any_of(opened,
                               [&](const Point& o) { return std::abs(o.x - at.x) < 1 && std::abs(o.y - at.y) < 1; });
  };
  while (taken()) {
    at.x += step;
    at.y += step;
  }
  return at;
}

// For a 400x200 picture the smallest width is 400 * 96 / 200 = 192, which leaves the short side at
// 96. The work area limit is applied last, so it wins when the two conflict.
double fitted_width(double requested, double w, double h, double area_w, double area_h) {
  const double short_side = std::min(w, h);
  const double smallest = w * std::min(SMALLEST_SIDE_PT, short_side) / short_side;
  const double largest = std::min(area_w, area_h * w / h);
  return std::min(std::max(requested, smallest), largest);
}

Box resized(const Box& old, double width_pt, double height_pt, double factor, double fx, double fy) {
  constexpr double MAX_U32 = std::numeric_limits<std::uint32_t>::max();
  constexpr double MIN_I32 = std::numeric_limits<std::int32_t>::min();
  constexpr double MAX_I32 = std::numeric_limits<std::int32_t>::max();
  const double w = round_limited(width_pt * factor, 0, MAX_U32);
  const double h = round_limited(height_pt * factor, 0, MAX_U32);
  // The fixed point splits the change in width: fx 0 keeps the left edge, 1 the right. With old x
  // 100 and width 400, a new width of 300 and fx 0.5 give x = 150, and the centre stays at 300.
  // Using the already rounded `w` keeps the anchored edge from drifting.
  const double x = round_limited(old.x + std::clamp(fx, 0.0, 1.0) * (old.w - w), MIN_I32, MAX_I32);
  const double y = round_limited(old.y + std::clamp(fy, 0.0, 1.0) * (old.h - h), MIN_I32, MAX_I32);
  return Box{x, y, w, h};
}

double clamp_opacity(double opacity) {
  // Tested first because clamping a NaN would give NaN back.
  if (!std::isfinite(opacity)) return 1.0;
  return std::clamp(opacity, 0.2, 1.0);
}

std::expected<void, std::string> open(const preview::Record& record) {
  const auto& d = record->frame.display;
  auto monitors = platform::monitors();
  const double s = scale_now();
  std::optional<platform::MonitorPx> monitor;
  bool found = false;
  if (monitors) {
    // The display's rectangle is in points; its centre, turned into pixels, decides which monitor
    // it is.
    const double cx = (d.x + d.w / 2) * s, cy = (d.y + d.h / 2) * s;
    for (const auto& m : *monitors) {
      if (contains(m, cx, cy)) {
        monitor = m;
        found = true;
        break;
      }
    }
    if (!monitor) {
      for (const auto& m : *monitors) {
        if (m.primary) monitor = m;
      }
    }
  }
  if (!monitor) return std::unexpected(std::string("There’s no display to pin it on."));
  Opening opening{static_cast<double>(record->frame.width),
                  static_cast<double>(record->frame.height),
                  d.scale,
                  found,
                  rect_of(*monitor),
                  work_area_of(*monitor),
                  s,
                  record->place};
  auto p = plan(opening);
  auto label = fmt::format("{}{}", PREFIX, pins().counter.fetch_add(1) + 1);
  {
    // Choosing the place and recording it happen under one lock, so the next pin sees this one.
    // The entry exists before the window does, so `held` and `info` can answer as soon as the
    // window's page asks. The lock ends before the window is made, since the listener below takes
    // the same mutex.
    std::lock_guard lock(pins().mutex);
    std::vector<Point> opened;
    for (const auto& [_, other] : pins().open) opened.push_back(other.opened_at);
    p.at = cascade(p.at, opened, s);
    pins().open.emplace(label, Pin{record, p.at, 1.0});
  }
  // A pin leaves the map with its window, dropping its hold on the record.
  static bool watching = false;
  // One listener serves all pins, so it is registered only with the first. A plain flag is enough
  // because `open` runs on the main thread.
  if (!watching) {
    watching = true;
    webshell::windows::on_destroyed([](std::string_view gone) {
      if (!gone.starts_with(PREFIX)) return;
      std::lock_guard lock(pins().mutex);
      if (auto it = pins().open.find(gone); it != pins().open.end()) pins().open.erase(it);
    });
  }
  if (auto made = webshell::windows::open(label, PAGE, window_options(p, s)); !made) {
    // No window will come to remove this entry, so it is erased here to let go of the record.
    std::lock_guard lock(pins().mutex);
    pins().open.erase(label);
    diag::log("pin window failed: " + made.error());
    return std::unexpected(std::string("Kinbolt couldn’t make the pinned window."));
  }
  // A failure here is only logged: the pin stays open at the rounded position from its options.
  if (auto native = platform::native_window(label)) {
    platform::place(*native, p.at.x / s, p.at.y / s, p.width, p.height);
    platform::set_content_size(*native, p.width, p.height);
  } else {
    diag::log(fmt::format("{}: could not be placed ({})", label, native.error()));
  }
  recorder_bar::hide_from_capture_now(label, "pin");
  hud_window::round_corners(label, RADIUS);
  diag::log(
      fmt::format("pinned capture {} as {}, {}x{}", record->id, label, std::lround(p.width), std::lround(p.height)));
  return {};
}

std::expected<preview::Record, std::string> held(std::string_view label) {
  std::lock_guard lock(pins().mutex);
  auto it = pins().open.find(label);
  if (it == pins().open.end()) return std::unexpected(std::string(CLOSED));
  // Returned by value, so the caller keeps the record even if the pin closes right after.
  return it->second.record;
}

std::expected<nlohmann::ordered_json, std::string> info(std::string_view label) {
  std::lock_guard lock(pins().mutex);
  auto it = pins().open.find(label);
  if (it == pins().open.end()) return std::unexpected(std::string(CLOSED));
  const auto& r = *it->second.record;
  return nlohmann::ordered_json{{"capture_id", r.id},
                                {"width", r.frame.width},
                                {"height", r.frame.height},
                                {"scale", r.frame.display.scale},
                                {"opacity", it->second.opacity}};
}

std::expected<double, std::string> set_opacity(std::string_view label, double opacity) {
  const double applied = clamp_opacity(opacity);
  {
    std::lock_guard lock(pins().mutex);
    auto it = pins().open.find(label);
    if (it == pins().open.end()) return std::unexpected(std::string(CLOSED));
    it->second.opacity = applied;
  }
  // Done after the lock is released. If there is no native window, the stored value stands and is
  // still returned.
  if (auto native = platform::native_window(label)) platform::set_opacity(*native, applied);
  return applied;
}

std::expected<double, std::string> resize(std::string_view label, double width, double fx, double fy) {
  if (!std::isfinite(width) || !std::isfinite(fx) || !std::isfinite(fy))
    return std::unexpected(std::string("not a size"));
  auto record = held(label);
  if (!record) return std::unexpected(record.error());
  // Proportions come from the picture, not from the window's present size, so rounding does not
  // add up over repeated resizes.
  auto [w, h] = picture_size_pt((*record)->frame);
  auto geometry = webshell::windows::geometry(label);
  if (!geometry) return std::unexpected(geometry.error());
  auto monitors = platform::monitors();
  if (!monitors) return std::unexpected(monitors.error());
  const double f = scale_now();
  const Box old{geometry->x * f, geometry->y * f, geometry->width * f, geometry->height * f};
  std::optional<platform::MonitorPx> monitor;
  for (const auto& m : *monitors) {
    // The monitor under the pin's present centre sets the limits; unlike in `open`, the primary
    // one does not stand in.
    if (contains(m, old.x + old.w / 2, old.y + old.h / 2)) monitor = m;
  }
  if (!monitor) return std::unexpected(std::string("no display for the pin"));
  auto area = work_area_of(*monitor);
  const double applied = fitted_width(width, w, h, area.w / f, area.h / f);
  auto box = resized(old, applied, applied * h / w, f, fx, fy);
  auto native = platform::native_window(label);
  if (!native) return std::unexpected(native.error());
  platform::place(*native, box.x / f, box.y / f, box.w / f, box.h / f);
  platform::set_content_size(*native, box.w / f, box.h / f);
  return applied;
}

void shown(std::string_view label) {
  auto native = platform::native_window(label);
  if (!native) {
    (void)webshell::windows::show(label);
    return;
  }
  // Made transparent before it is shown, so the pin does not flash up ahead of the fade. Without a
  // native window it is shown plainly.
  platform::set_opacity(*native, 0);
  platform::show_without_focus(*native);
  hud_window::fade_in(*native, FADE_IN);
}

// The order is the map's, by text: "pin-10" comes before "pin-2".
std::vector<std::string> labels() {
  std::lock_guard lock(pins().mutex);
  std::vector<std::string> out;
  for (const auto& [label, _] : pins().open) out.push_back(label);
  return out;
}

}  // namespace pin
