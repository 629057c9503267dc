/*
 * Keeps the list of our own windows that captures leave out, and takes them off the screen for
 * still grabs. The `recorder_bar` functions move a request to the main thread and end in
 * `set_excluded`, which edits the list; `excluded` hands out copies of it. `bridge_to_capture`
 * registers a pair of hooks that hide the listed windows before a grab and show them again
 * afterwards. The mutex guards just the list, while the windows themselves are handled on the main
 * thread.
 */
#include "shell/window_capture.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "capture/hide.hpp"
#include "diag/diag.hpp"
#include "util/main_thread.hpp"

namespace window_capture {
namespace {
std::mutex g_mutex;
// Guarded by `g_mutex`. A window appears at most once, because `set_excluded` searches before it
// adds.
std::vector<Excluded> g_excluded;

// Does nothing when the window is not listed, so it does not matter whether removal or destruction
// comes first.
void forget(platform::NativeWindow window) {
  std::lock_guard lock(g_mutex);
  std::erase_if(g_excluded, [&](const Excluded& e) { return e.window == window; });
}
}  // namespace

std::expected<void, std::string> set_excluded(std::optional<platform::NativeWindow> window, Exclusion exclusion,
                                              std::string name) {
  // The optional and the handle in it are tested before any platform call uses them.
  if (!window || !*window) return std::unexpected(std::string("no native window"));
  if (!platform::still_open(*window)) return std::unexpected(std::string("the native window went away"));
  if (exclusion == Exclusion::Include) {
    forget(*window);
    return {};
  }
  auto xid = platform::x_window(*window);
  bool added = false;
  {
    std::lock_guard lock(g_mutex);
    auto it =
        std::find_if(g_excluded.begin(), g_excluded.end(), [&](const Excluded& e) { return e.window == *window; });
    if (it == g_excluded.end()) {
      g_excluded.push_back(Excluded{*window, xid, std::move(name)});
      added = true;
    } else {
      // A window already listed gets its X id refreshed but keeps its first name; the new `name`
      // is dropped.
      it->x_window = xid;
    }
  }
  // Registered for a new entry only, and after the lock is released, because `forget` takes the
  // same mutex, which is not recursive.
  if (added) platform::on_destroyed(*window, [w = *window] { forget(w); });
  return {};
}

std::vector<Excluded> excluded() {
  std::lock_guard lock(g_mutex);
  return g_excluded;
}

void bridge_to_capture() {
  // The windows the last grab took away, to be put back after it (main thread only).
  auto taken = std::make_shared<std::vector<platform::NativeWindow>>();
  capture::HideHook hook;
  hook.name = "our small windows";
  hook.hide = [taken] {
    // The grab needs the ids, so this waits for the main thread's answer, whereas `show` below
    // only posts its work.
    auto ids = main_thread::call([taken] {
      std::vector<std::uint64_t> out;
      taken->clear();
      for (const auto& e : excluded()) {
        // Only windows visible now are taken, so `show` does not bring up one that was already
        // hidden before the grab.
        if (!platform::still_open(e.window) || !platform::is_visible(e.window)) continue;
        platform::hide(e.window);
        taken->push_back(e.window);
        out.push_back(e.x_window);
      }
      return out;
    });
    // If the main thread gives no answer, the grab gets an empty list of ids.
    return ids ? *ids : std::vector<std::uint64_t>{};
  };
  hook.show = [taken] {
    (void)main_thread::post([taken] {
      for (const auto& w : *taken) {
        // A window may have been closed during the grab. The others return without taking the
        // focus from the window that has it.
        if (platform::still_open(w)) platform::show_without_focus(w);
      }
      taken->clear();
    });
  };
  capture::add_hide_hook(std::move(hook));
}

}  // namespace window_capture

namespace recorder_bar {

// The label is copied into the job, since the view may not outlive this call. On the main thread
// the job runs before this returns; elsewhere it runs later.
void hide_from_capture(std::string_view label, std::string name) {
  auto job = [label = std::string(label), name = std::move(name)] { hide_from_capture_now(label, name); };
  if (main_thread::is_current()) {
    job();
  } else {
    (void)main_thread::post(std::move(job));
  }
}

void hide_from_capture_now(std::string_view label, const std::string& name) {
  auto native = platform::native_window(label);
  // A label without a native window is passed on as none, and the overload for windows logs it.
  hide_from_capture_now(native ? std::optional(*native) : std::nullopt, name);
}

void hide_from_capture(std::optional<platform::NativeWindow> window, std::string name) {
  auto job = [window, name = std::move(name)] { hide_from_capture_now(window, name); };
  if (main_thread::is_current()) {
    job();
  } else {
    (void)main_thread::post(std::move(job));
  }
}

void hide_from_capture_now(std::optional<platform::NativeWindow> window, const std::string& name) {
  if (!window || !*window) {
    diag::log(name + ": no native handle, it will appear in captures");
    return;
  }
  if (auto done = window_capture::set_excluded(window, window_capture::Exclusion::Exclude, name); !done) {
    diag::log(name + ": could not hide it from capture (" + done.error() + "), it will appear in captures");
  }
}

}  // namespace recorder_bar
