/*
 * Places the recorder window in global points, while monitors and window geometry arrive in pixels
 * and are divided by the primary scale. Both open and fit pick a monitor with monitor_of and pass
 * it to place, which asks spot_for for a position and applies it. The recorded area is shared
 * through g_avoid: open stores it before any placing, so a later fit still steers clear of it.
 */
#include "record/recorder_bar.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "diag/diag.hpp"
#include "shell/hud_window.hpp"
#include "shell/window_capture.hpp"
#include "webshell/windows.hpp"

namespace recorder_bar {

namespace {

// The area of the running recording, in global points: the bar keeps off it at every fit.
std::mutex g_avoid_mutex;
std::optional<capture::Rect> g_avoid;

// At least 1, so the divisions by it never enlarge a size or divide by zero.
double scale_now() { return std::max(1, platform::primary_scale()); }

capture::Rect in_points(const platform::MonitorPx& m, double s) { return {m.x / s, m.y / s, m.w / s, m.h / s}; }

// Strict comparisons: rectangles that only share an edge do not overlap.
bool overlaps(const capture::Rect& a, const capture::Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

webshell::windows::Options bar_options() {
  using namespace webshell::windows;
  auto o = hud_window::options("Recording", static_cast<int>(WIDTH), static_cast<int>(HEIGHT));
  o.x = 100;
  o.y = 100;
  o.backdrop = Backdrop::Transparent;
  return o;
}

std::expected<void, std::string> place(platform::NativeWindow native, const platform::MonitorPx& m, double w,
                                       double h) {
  double s = scale_now();
  std::optional<capture::Rect> avoid;
  {
    // Copied out so that the lock is not held during the window calls below.
    std::lock_guard lock(g_avoid_mutex);
    avoid = g_avoid;
  }
  auto spot = spot_for(in_points(m, s), w, h, avoid);
  if (!spot.clear) diag::log("recorder bar: the recorded area leaves it no room, it will appear in the recording");
  platform::place(native, spot.x, spot.y, w, h);
  platform::set_content_size(native, w, h);
  return {};
}

}  // namespace

std::optional<platform::MonitorPx> monitor_of(const capture::DisplayInfo& d) {
  auto monitors = platform::monitors();
  if (!monitors) return std::nullopt;
  // The display is in points and the monitors in pixels, so its centre is scaled up before the
  // test. The right and bottom edges are excluded, which gives a centre on a shared edge to one
  // monitor only.
  const double s = scale_now();
  const double cx = (d.x + d.w / 2) * s, cy = (d.y + d.h / 2) * s;
  for (const auto& m : *monitors) {
    if (cx >= m.x && cx < m.x + m.w && cy >= m.y && cy < m.y + m.h) return m;
  }
  for (const auto& m : *monitors) {
    if (m.primary) return m;
  }
  return std::nullopt;
}

// On a 1920x1080 monitor at 0,0 a 240x46 bar starts at 840,1006. A full-width area from y 200 to
// 1020 covers that, so the bar goes to 1032 and ends at 1078, still on the monitor. If the area
// ended at 1040, below would need 1098, so it goes above, at 142. Only y ever changes.
Spot spot_for(const capture::Rect& m, double w, double h, const std::optional<capture::Rect>& avoid) {
  Spot at{m.x + (m.width - w) / 2, m.y + m.height - h - LIFT, true};
  if (!avoid || !overlaps({at.x, at.y, w, h}, *avoid)) return at;
  const double below = avoid->y + avoid->height + GAP;
  if (below + h <= m.y + m.height) return {at.x, below, true};
  const double above = avoid->y - GAP - h;
  if (above >= m.y) return {at.x, above, true};
  return {at.x, at.y, false};
}

std::expected<void, std::string> open(const capture::DisplayInfo& display, const capture::Rect& area) {
  {
    std::lock_guard lock(g_avoid_mutex);
    g_avoid = area;
  }
  auto monitor = monitor_of(display);
  if (!webshell::windows::exists(LABEL)) {
    if (auto made = webshell::windows::open(LABEL, "recorder.html", bar_options()); !made) return made;
    auto native = platform::native_window(LABEL);
    if (!native) return std::unexpected(native.error());
    // Without a monitor the new window keeps the 100,100 from bar_options.
    if (monitor) (void)place(*native, *monitor, WIDTH, HEIGHT);
    recorder_bar::hide_from_capture_now(LABEL, "recorder bar");
    hud_window::round_corners(LABEL, RADIUS);
    return {};
  }
  // Hidden before it is moved, so a bar left visible is not seen jumping to its new place.
  if (auto hidden = webshell::windows::hide(LABEL); !hidden) return hidden;
  auto native = platform::native_window(LABEL);
  if (!native) return std::unexpected(native.error());
  if (monitor) {
    (void)place(*native, *monitor, WIDTH, HEIGHT);
  } else {
    platform::place(*native, 100, 100, WIDTH, HEIGHT);
    platform::set_content_size(*native, WIDTH, HEIGHT);
  }
  hud_window::round_corners(LABEL, RADIUS);
  return {};
}

// Sizes under 1 are refused before rounding, so 0.5 is an error, not 1. A width of 240.2 gives
// 241, and 700 is capped to 640.
std::expected<std::pair<double, double>, std::string> fitted_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) {
    return std::unexpected(std::string("not a size"));
  }
  return std::pair{std::min(std::ceil(width), MAX_WIDTH), std::min(std::ceil(height), MAX_HEIGHT)};
}

std::expected<void, std::string> fit(double w, double h) {
  if (!webshell::windows::exists(LABEL)) return std::unexpected(std::string("recorder bar is closed"));
  auto native = platform::native_window(LABEL);
  if (!native) return std::unexpected(native.error());
  auto geometry = webshell::windows::geometry(LABEL);
  std::optional<platform::MonitorPx> monitor;
  if (geometry) {
    const double s = scale_now();
    // Turned into points because monitor_of multiplies by the same scale again; the bar thus stays
    // on the monitor that holds its centre.
    capture::DisplayInfo at{geometry->x / s, geometry->y / s, geometry->width / s, geometry->height / s, s, 0, false};
    monitor = monitor_of(at);
  } else {
    monitor = monitor_of(capture::DisplayInfo{});
  }
  if (!monitor) return std::unexpected(std::string("no display for the recorder bar"));
  if (auto placed = place(*native, *monitor, w, h); !placed) return placed;
  hud_window::round_corners(LABEL, RADIUS);
  return {};
}

bool exists() { return webshell::windows::exists(LABEL); }

std::expected<void, std::string> hide() { return webshell::windows::hide(LABEL); }

}  // namespace recorder_bar
