// Treatments of the small borderless windows (overlays, countdown, card, pins, recording border
// and bar, dialog): fades, rounded corners, shapes outside which clicks pass through, closing
// only once the mouse button is up, and the watcher that puts away windows left on screen after
// their web view was gone. Every change to a window is made on the main thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_look.hpp"
#include "webshell/windows.hpp"

namespace hud_window {

using platform::NativeWindow;

// One visible rectangle of a shaped window, in points from the top-left of its content.
struct Shown {
  double x = 0, y = 0, w = 0, h = 0, r = 0;
};

// Reads a JSON array of {"x","y","w","h","r"} objects: all five required numbers, other keys
// ignored, a repeated key refused.
std::expected<std::vector<Shown>, std::string> parse_shown(std::string_view json_text);

// The options of a small window of fixed size that opens hidden, without decorations or a
// taskbar entry, above other windows; the caller places it.
webshell::windows::Options options(std::string_view title, int width, int height);

enum class Motion { Full, Reduced };

inline constexpr std::chrono::milliseconds FADE_DURATION{140};
inline constexpr std::chrono::milliseconds WATCH_INTERVAL{700};
inline constexpr std::chrono::milliseconds RELEASE_POLL{40};
inline constexpr std::chrono::seconds RELEASE_LIMIT{60};
inline constexpr std::chrono::milliseconds AFTER_RELEASE{150};

// Main thread. With reduced motion the alpha is set at once.
void fade(NativeWindow window, Motion motion, double alpha);
void fade_in(NativeWindow window, std::chrono::milliseconds duration);

// The commands `hud_show` and `hud_fade_out`, on the main thread. `show` is the shell's show of
// the calling window.
std::expected<void, std::string> hud_show(NativeWindow window,
                                          const std::function<std::expected<void, std::string>()>& show);
std::expected<void, std::string> hud_fade_out(NativeWindow window);

// Hand their work to the main thread and return. The label forms act on the web shell's window
// of that label; a window that is gone is skipped (`show_only` then shows it through the shell).
void round_corners(NativeWindow window, double radius_pt);
void round_corners(std::string_view label, double radius_pt);
void show_only(NativeWindow window, std::vector<Shown> rects);
void show_only(std::string_view label, std::vector<Shown> rects);

// Closes the window once the left button is up: at once when it is up now; otherwise hides it,
// polls every 40 ms for at most a minute, waits 150 ms more, then closes it.
void close_released(NativeWindow window);
void close_released(std::string_view label);

// Windows the last check found visible without a live web view.
struct Suspects {
  std::mutex mutex;
  std::vector<NativeWindow> windows;
};
inline Suspects SUSPECTS;

// One check of the watcher (main thread): a web-view window seen visible without a live web
// view at two checks in a row is hidden and logged.
void check_dead_windows();

// Starts the watcher thread: a check every 700 ms for the life of the process.
void watch_for_dead_windows();

}  // namespace hud_window
