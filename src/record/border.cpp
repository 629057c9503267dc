/*
 * Keeps the area being recorded and the transparent window that marks it in step. open converts
 * the recorded rectangle to points within its display, stores it, prepares the window while hidden
 * and sends the area to the page; the page answers through shape, which makes parts of the window
 * visible. close forgets the area and hides the window but does not destroy it, so the next open
 * can reuse it. Current is guarded by its mutex and must be registered with manage_state first.
 */
#include "record/border.hpp"

#include <algorithm>

#include "platform/work_area.hpp"
#include "record/recorder_bar.hpp"
#include "record/recording.hpp"
#include "shell/hud_window.hpp"
#include "shell/window_capture.hpp"
#include "util/registry.hpp"
#include "webshell/windows.hpp"

namespace border {

namespace {

Current& current() { return registry::get<Current>(); }

webshell::windows::Options border_options(const capture::DisplayInfo& d) {
  using namespace webshell::windows;
  auto o =
      hud_window::options("Recording area", static_cast<int>(std::max(1.0, d.w)), static_cast<int>(std::max(1.0, d.h)));
  o.kind = Kind::Popup;  // no window manager: it sits over panels and never takes the focus
  o.backdrop = Backdrop::Transparent;
  return o;
}

// The panel band at the top of a monitor, in points.
double top_inset_of(const platform::MonitorPx& m, double scale) {
  auto area = platform::work_area();
  if (!area) return 0;
  // A work area wholly to the left or right of this monitor says nothing about its panel.
  if (area->x + area->w <= m.x || m.x + m.w <= area->x) return 0;
  // With a scale of 2, a monitor at y 0 and a work area from y 64 give 32 points. A work area that
  // starts above the monitor gives 0.
  return std::max(0.0, (std::max(area->y, m.y) - m.y) / scale);
}

}  // namespace

nlohmann::ordered_json to_json(const Area& a) {
  return nlohmann::ordered_json{{"x", a.x},
                                {"y", a.y},
                                {"w", a.w},
                                {"h", a.h},
                                {"screen_w", a.screen_w},
                                {"screen_h", a.screen_h},
                                {"px_w", a.px_w},
                                {"px_h", a.px_h},
                                {"top_inset", a.top_inset},
                                {"counting", a.counting}};
}

// Moves the rectangle from global to display coordinates: x 2020 on a display at x 1920 becomes
// 100. The pixel size comes from record::pixels with a scale of at least 1.
Area area_on(const capture::DisplayInfo& d, const capture::Rect& r, double top_inset, bool counting) {
  const double s = std::max(d.scale, 1.0);
  return Area{r.x - d.x,
              r.y - d.y,
              r.width,
              r.height,
              d.w,
              d.h,
              static_cast<double>(record::pixels(r.width, s)),
              static_cast<double>(record::pixels(r.height, s)),
              top_inset,
              counting};
}

void manage_state() {
  // The check lets this be called again without replacing the state.
  if (!registry::has<Current>()) registry::manage<Current>();
}

std::expected<void, std::string> open(const capture::DisplayInfo& display, const capture::Rect& rect, bool counting) {
  auto monitor = recorder_bar::monitor_of(display);
  // The window is placed by the primary scale, while area_on takes the display's own scale for the
  // video's size.
  const double scale = std::max(1, platform::primary_scale());
  const double inset = monitor ? top_inset_of(*monitor, scale) : 0;
  const Area area = area_on(display, rect, inset, counting);
  {
    // The area is stored before the page is told of it, because shape drops calls while there is
    // none. The lock ends with this block, before the window calls.
    std::lock_guard lock(current().mutex);
    current().area = area;
  }
  if (!webshell::windows::exists(LABEL)) {
    if (auto made = webshell::windows::open(LABEL, "border.html", border_options(display)); !made) return made;
  }
  (void)webshell::windows::hide(LABEL);
  auto native = platform::native_window(LABEL);
  if (!native) return std::unexpected(native.error());
  // Without a known monitor the window keeps the place and size it had.
  if (monitor) {
    platform::place(*native, monitor->x / scale, monitor->y / scale, display.w, display.h);
    platform::set_content_size(*native, display.w, display.h);
  }
  platform::pass_all_input(*native);
  recorder_bar::hide_from_capture_now(LABEL, "recording border");
  // Sent last: the page may answer by shaping the window into view, so its place, its passing of
  // input and its hiding from capture must be settled by then.
  webshell::windows::emit_to(LABEL, "border-area", to_json(area));
  return {};
}

void close() {
  {
    // The area goes before the window is hidden, so a shape call arriving after that is dropped
    // and cannot bring the border back.
    std::lock_guard lock(current().mutex);
    current().area.reset();
  }
  if (webshell::windows::exists(LABEL)) (void)webshell::windows::hide(LABEL);
}

std::optional<Area> info() {
  std::lock_guard lock(current().mutex);
  return current().area;
}

// A call from another window is an error, but one that comes after close succeeds without doing
// anything, since the page may still be answering an earlier area.
std::expected<void, std::string> shape(std::string_view caller, std::vector<hud_window::Shown> rects) {
  if (caller != LABEL) return std::unexpected(std::string("only the recording border shapes itself"));
  {
    std::lock_guard lock(current().mutex);
    if (!current().area) return {};
  }
  hud_window::show_only(LABEL, std::move(rects));
  return {};
}

}  // namespace border
