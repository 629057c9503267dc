/*
 * Shows a countdown in a small window and holds Escape as a global shortcut while it runs. The
 * first call to `show` opens the window with the tick in its page address, and later calls send
 * ticks to the page as events. Placement works in pixels to pick a monitor and its usable area,
 * then goes back to points for the window's corner. `hold_escape` and `release_escape` are paired
 * through one atomic flag.
 */
#include "capture/countdown.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "diag/diag.hpp"
#include "platform/work_area.hpp"
#include "shell/hotkeys.hpp"
#include "shell/hud_window.hpp"
#include "shell/screens.hpp"
#include "shell/window_capture.hpp"
#include "util/main_thread.hpp"
#include "webshell/windows.hpp"

namespace countdown {

namespace {

const hotkeys::Shortcut ESCAPE{0, hotkeys::KEY_ESCAPE};
std::atomic<bool> g_escape_held{false};

// The monitor that holds a point (pixels), else the primary one.
std::optional<platform::MonitorPx> monitor_for(std::optional<std::pair<double, double>> at_px) {
  // Right and bottom edges are excluded, so with two 1920-wide monitors side by side x = 1920
  // belongs to the second one alone. A point on no monitor falls through to the primary.
  auto monitors = platform::monitors();
  if (!monitors) return std::nullopt;
  if (at_px) {
    for (const auto& m : *monitors) {
      if (at_px->first >= m.x && at_px->first < m.x + m.w && at_px->second >= m.y && at_px->second < m.y + m.h) {
        return m;
      }
    }
  }
  for (const auto& m : *monitors) {
    if (m.primary) return m;
  }
  return std::nullopt;
}

// The monitor's part of the desktop's work area, or the whole monitor.
platform::PixelRect work_area_of(const platform::MonitorPx& m) {
  platform::PixelRect whole{m.x, m.y, m.w, m.h};
  auto area = platform::work_area();
  if (!area) return whole;
  // Intersects the two rectangles. A monitor at x 1920, 1920x1080, with a work area of 3840x1040
  // from 0,0 gives 1920,0 and 1920x1040. No overlap gives the whole monitor instead of a negative
  // size.
  int l = std::max(m.x, area->x), t = std::max(m.y, area->y);
  int r = std::min(m.x + m.w, area->x + area->w), b = std::min(m.y + m.h, area->y + area->h);
  if (r <= l || b <= t) return whole;
  return platform::PixelRect{l, t, r - l, b - t};
}

webshell::windows::Options window_options() {
  return hud_window::options(TITLE, static_cast<int>(WIDTH), static_cast<int>(HEIGHT));
}

}  // namespace

nlohmann::ordered_json to_json(const Tick& t) {
  return nlohmann::ordered_json{{"n", t.n}, {"total", t.total}, {"esc", t.esc}, {"recording", t.recording}};
}

std::string page_for(const Tick& t) {
  return fmt::format("countdown.html?n={}&total={}&esc={}&rec={}", t.n, t.total, t.esc ? 1 : 0, t.recording ? 1 : 0);
}

Spot spot_in(const platform::PixelRect& a, double scale) {
  // A scale of zero or less counts as 1, which avoids dividing by zero. For a work area of
  // 3840x2080 pixels at scale 2, x is (3840 - 344) / 2 / 2 = 874 and y is (2080 - 488) / 2 = 796.
  const double s = scale > 0 ? scale : 1.0;
  return Spot{(a.x + (a.w - WIDTH * s) / 2) / s, (a.y + a.h - RISE * s) / s};
}

std::uint32_t delay_seconds(std::uint32_t setting) { return std::clamp<std::uint32_t>(setting, 1, 60); }

void place(const std::optional<capture::DisplayInfo>& display) {
  const int scale = std::max(1, platform::primary_scale());
  std::optional<std::pair<double, double>> at;
  if (display) {
    // The centre is turned into pixels because monitor_for compares pixels. With neither a display
    // nor a pointer, `at` stays empty and the primary monitor is used.
    at = std::pair{(display->x + display->w / 2) * scale, (display->y + display->h / 2) * scale};
  } else if (auto pointer = screens::pointer()) {
    at = std::pair{pointer->first * scale, pointer->second * scale};
  }
  auto monitor = monitor_for(at);
  if (!monitor) return;
  auto native = platform::native_window(LABEL);
  if (!native) return;
  auto spot = spot_in(work_area_of(*monitor), scale);
  platform::place(*native, spot.x, spot.y, WIDTH, HEIGHT);
  // A fixed-size window takes the size its content asks for, not less.
  platform::set_content_size(*native, WIDTH, HEIGHT);
}

void show(const Tick& tick, const std::optional<capture::DisplayInfo>& display) {
  if (!webshell::windows::exists(LABEL)) {
    if (auto made = webshell::windows::open(LABEL, page_for(tick), window_options()); !made) {
      diag::log(fmt::format("countdown: could not open ({}); the tray still counts", made.error()));
      return;
    }
    // Placement looks the native window up by LABEL, so it has to come after the open.
    place(display);
    recorder_bar::hide_from_capture_now(LABEL, std::string(LABEL));
    hud_window::round_corners(LABEL, RADIUS);
    // Its page shows it when it has drawn the first tick.
    return;
  }
  webshell::windows::emit_to(LABEL, LABEL, to_json(tick));
  auto visible = webshell::windows::is_visible(LABEL);
  // A window already on screen is not moved, so it does not follow the pointer from tick to tick;
  // one that is hidden, or whose state is unknown, is placed afresh.
  if (!visible || !*visible) place(display);
}

void hide() {
  if (webshell::windows::exists(LABEL)) (void)webshell::windows::hide(LABEL);
}

bool hold_escape() {
  if (!hotkeys::installed()) {
    diag::log("delayed capture: Esc is not available to cancel it (no shortcut service)");
    return false;
  }
  // Two results are nested here: the outer one tells whether the main thread ran the call, the
  // inner one whether the shortcut was registered.
  auto taken = main_thread::call([] { return hotkeys::state().service.register_shortcut(ESCAPE); });
  std::string error;
  if (!taken) {
    error = taken.error();
  } else if (!*taken) {
    error = taken->error();
  }
  if (!error.empty()) {
    diag::log(fmt::format("delayed capture: Esc is not available to cancel it ({})", error));
    return false;
  }
  g_escape_held = true;
  return true;
}

void release_escape() {
  // The exchange lets one caller through for each successful hold, so repeated releases do not
  // unregister the shortcut twice.
  if (!g_escape_held.exchange(false)) return;
  (void)main_thread::post([] {
    // Asked again because the posted task runs later, when the service may be gone.
    if (hotkeys::installed()) hotkeys::state().service.unregister_shortcut(ESCAPE);
  });
}

}  // namespace countdown
