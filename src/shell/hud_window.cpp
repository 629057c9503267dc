/*
 * Shows, shapes, fades and closes small undecorated windows. Shaping and closing move to the main
 * thread and check there that the window still exists, since it may go while the work is queued;
 * `hud_show` and `hud_fade_out` act at once on the calling thread. A background thread regularly
 * has the main thread look for visible web windows that are no longer live and hide them.
 */
#include "shell/hud_window.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "diag/diag.hpp"
#include "util/main_thread.hpp"
#include "util/threads.hpp"
#include "webshell/windows.hpp"

namespace hud_window {
namespace {

// Runs `fn` on the main thread: at once when already there, else queued.
void on_main(std::function<void()> fn) {
  if (main_thread::is_current()) {
    fn();
  } else {
    (void)main_thread::post(std::move(fn));
  }
}

}  // namespace

webshell::windows::Options options(std::string_view title, int width, int height) {
  using namespace webshell::windows;
  Options o;
  o.title = std::string(title);
  o.width = width;
  o.height = height;
  // Hidden at first, so opacity or shape can be set before anything appears.
  o.visibility = Visibility::Hidden;
  o.decorations = Decorations::None;
  o.taskbar = Taskbar::Skip;
  o.resizing = Resizing::Fixed;
  o.stacking = Stacking::AlwaysOnTop;
  return o;
}

// Refuses the whole text at the first fault, with no partial list. An empty array gives an empty
// list, and extra fields are ignored.
std::expected<std::vector<Shown>, std::string> parse_shown(std::string_view text) {
  // The finished JSON value keeps only one of two equal keys, so repeats must be caught while
  // parsing. Each open object has its own set: [{"x":1},{"x":2}] passes this check, {"x":1,"x":2}
  // does not.
  std::vector<std::set<std::string>> keys;
  std::optional<std::string> repeated;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      keys.emplace_back();
    } else if (event == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == E::key && !keys.empty()) {
      auto key = parsed.get<std::string>();
      if (!keys.back().insert(key).second && !repeated) repeated = key;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text, watch, /*allow_exceptions=*/false);
  // With exceptions off, broken text yields a discarded value. Testing it first makes a syntax
  // error win over a repeated key.
  if (value.is_discarded()) return std::unexpected(std::string("the shape is not JSON"));
  if (repeated) return std::unexpected("duplicate field `" + *repeated + "`");
  if (!value.is_array()) return std::unexpected(std::string("invalid type: expected a sequence of rectangles"));
  std::vector<Shown> out;
  for (const auto& item : value) {
    if (!item.is_object()) return std::unexpected(std::string("invalid type: expected struct Shown"));
    double fields[5];
    const char* names[5] = {"x", "y", "w", "h", "r"};
    for (int i = 0; i < 5; ++i) {
      auto it = item.find(names[i]);
      if (it == item.end()) return std::unexpected(std::string("missing field `") + names[i] + "`");
      if (!it->is_number()) return std::unexpected(std::string("invalid type for `") + names[i] + "`, expected f64");
      fields[i] = it->get<double>();
    }
    out.push_back(Shown{fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return out;
}

void fade(NativeWindow window, Motion motion, double alpha) {
  if (motion == Motion::Reduced) {
    platform::set_opacity(window, alpha);
  } else {
    platform::fade_opacity(window, alpha, FADE_DURATION);
  }
}

void fade_in(NativeWindow window, std::chrono::milliseconds duration) {
  if (platform::reduced_motion()) {
    platform::set_opacity(window, 1);
  } else {
    platform::fade_opacity(window, 1, duration);
  }
}

std::expected<void, std::string> hud_show(NativeWindow window,
                                          const std::function<std::expected<void, std::string>()>& show) {
  if (!window) return std::unexpected(std::string("window has no native handle"));
  Motion motion = platform::reduced_motion() ? Motion::Reduced : Motion::Full;
  // A hidden window is made transparent before `show`, or it would flash at full strength. One
  // already visible keeps its opacity, so a half-finished fade-out turns back from where it
  // stands.
  if (!platform::is_visible(window)) platform::set_opacity(window, motion == Motion::Reduced ? 1 : 0);
  if (auto shown = show(); !shown) return shown;
  fade(window, motion, 1);
  return {};
}

// Changes only the opacity; the window is neither hidden nor closed here.
std::expected<void, std::string> hud_fade_out(NativeWindow window) {
  if (!window) return std::unexpected(std::string("window has no native handle"));
  fade(window, platform::reduced_motion() ? Motion::Reduced : Motion::Full, 0);
  return {};
}

void round_corners(NativeWindow window, double radius_pt) {
  on_main([window, radius_pt] {
    if (platform::still_open(window)) platform::round_corners(window, radius_pt);
  });
}

void show_only(NativeWindow window, std::vector<Shown> rects) {
  on_main([window, rects = std::move(rects)] {
    if (!platform::still_open(window)) return;
    std::vector<platform::RoundedRect> shape;
    for (const auto& r : rects) shape.push_back(platform::RoundedRect{r.x, r.y, r.w, r.h, r.r});
    // The shape is set before showing, so the parts outside the rectangles do not appear first.
    platform::show_only(window, shape);
    platform::show_without_focus(window);
  });
}

void round_corners(std::string_view label, double radius_pt) {
  on_main([label = std::string(label), radius_pt] {
    if (auto native = platform::native_window(label)) platform::round_corners(*native, radius_pt);
  });
}

void show_only(std::string_view label, std::vector<Shown> rects) {
  on_main([label = std::string(label), rects = std::move(rects)]() mutable {
    if (auto native = platform::native_window(label)) {
      // This already runs on the main thread, so the inner call acts at once instead of queueing
      // again. Without a native handle the window is shown unshaped.
      show_only(*native, std::move(rects));
    } else {
      (void)webshell::windows::show(label);
    }
  });
}

void close_released(std::string_view label) {
  on_main([label = std::string(label)] {
    if (auto native = platform::native_window(label)) close_released(*native);
  });
}

// Closes the window only once the left button is up. While it is held, the window is hidden
// straight away and a thread waits for the release.
void close_released(NativeWindow window) {
  auto close_now = [window] {
    if (platform::still_open(window)) platform::close(window);
  };
  {
    platform::PointerProbe probe;
    // Posted even from the main thread, so the caller can return before its window is destroyed.
    if (!probe.left_button_down()) {
      (void)main_thread::post(close_now);
      return;
    }
  }
  on_main([window] {
    if (platform::still_open(window)) platform::hide(window);
  });
  threads::spawn_detached("close-released", [close_now] {
    platform::PointerProbe probe;
    auto until = std::chrono::steady_clock::now() + RELEASE_LIMIT;
    // The limit keeps a button that never reads as released from holding up the close forever.
    while (probe.left_button_down() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(RELEASE_POLL);
    }
    std::this_thread::sleep_for(AFTER_RELEASE);
    (void)main_thread::post(close_now);
  });
}

// Hides a window only when two checks in a row find it dead: the first notes it as a suspect, the
// second acts.
void check_dead_windows() {
  auto windows = platform::toplevels();
  std::lock_guard lock(SUSPECTS.mutex);
  std::vector<NativeWindow> suspects;
  for (const auto& t : windows) {
    if (!t.web_view_window || t.live || !t.visible) continue;
    if (std::find(SUSPECTS.windows.begin(), SUSPECTS.windows.end(), t.window) != SUSPECTS.windows.end()) {
      platform::hide(t.window);
      diag::log("put away a dead window (\"" + t.title + "\") that was left on screen");
    } else {
      suspects.push_back(t.window);
    }
  }
  // Replaced, not merged, so a window that recovered or closed loses its mark and needs two new
  // findings.
  SUSPECTS.windows = std::move(suspects);
}

void watch_for_dead_windows() {
  platform::watch_web_processes();
  threads::spawn_detached("dead-window watcher", [] {
    for (;;) {
      std::this_thread::sleep_for(WATCH_INTERVAL);
      // The check runs on the main thread while the waiting stays here; a call that fails ends the
      // watcher.
      if (!main_thread::call([] { check_dead_windows(); })) return;
    }
  });
}

}  // namespace hud_window
