// Native treatments of the small windows on X11 and GTK: opacity, X shapes (bounding and input
// regions, so clicks outside the shape reach the window beneath, with or without a compositor),
// the pointer and its buttons, the XRandR monitors, and the windows left without a live web view.
// Window functions run on the main thread; `PointerProbe` and `monitors` work on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A toplevel GTK window (GtkWindow*), opaque so that modules need no GTK header.
struct NativeWindow {
  void* handle = nullptr;
  explicit operator bool() const { return handle != nullptr; }
  bool operator==(const NativeWindow&) const = default;
};

// The native window behind the web shell's window of this label: "window has no native handle"
// when there is none. Main thread.
std::expected<NativeWindow, std::string> native_window(std::string_view label);

// A rounded rectangle in points, from the top-left corner of the window's content.
struct RoundedRect {
  double x = 0, y = 0, w = 0, h = 0, r = 0;
};

// A rectangle in device pixels.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

// The solid rectangles (y-x banded) that cover a rounded rectangle at a scale factor: full rows
// in the middle, one inset row per pixel row inside the corners.
std::vector<PixelRect> shape_rectangles(const RoundedRect& rect, int scale);

// Whether the desktop asks for reduced motion (GtkSettings gtk-enable-animations off).
bool reduced_motion();

bool is_visible(NativeWindow window);
double opacity(NativeWindow window);
// Sets the opacity at once, ending a fade in progress.
void set_opacity(NativeWindow window, double alpha);
// Moves the opacity smoothly to `alpha` over `duration` (replacing a fade in progress).
void fade_opacity(NativeWindow window, double alpha, std::chrono::milliseconds duration);

// Gives the window a shape of one rounded rectangle as large as the window, kept when it resizes.
void round_corners(NativeWindow window, double radius_pt);
// Gives the window a shape made of these rectangles only (bounding and input). Each call replaces
// the shape; an empty list leaves nothing visible.
void show_only(NativeWindow window, const std::vector<RoundedRect>& rects);
// Lets every mouse event pass through the window, whatever shape it shows, from now on.
void pass_all_input(NativeWindow window);
// The rectangles of the window's bounding or input shape as the X server holds them.
enum class ShapeKind { Bounding, Input };
std::vector<PixelRect> shape_of(NativeWindow window, ShapeKind kind);

// Brings the window to the front without giving it the focus.
void show_without_focus(NativeWindow window);
void hide(NativeWindow window);
// Takes the keyboard for a shown window: every key comes to it, even a combination another
// application holds as its own shortcut (so a shortcut being recorded reaches the page).
// False when the grab was refused. Released by `release_keyboard` or when the window goes.
bool grab_keyboard(NativeWindow window);
void release_keyboard();
// Whether the window is still one of the process's toplevels (it may have been destroyed
// since a task about it was queued).
bool still_open(NativeWindow window);
// Asks the window to close, as its close button would.
void close(NativeWindow window);
// The X window id (the window is realised when needed).
std::uint64_t x_window(NativeWindow window);
// Calls `then` once when the window is destroyed.
void on_destroyed(NativeWindow window, std::function<void()> then);

// Moves and sizes the window, in points.
void place(NativeWindow window, double x_pt, double y_pt, double w_pt, double h_pt);
// Gives a fixed-size window's content this size, in points; a hidden window is laid out at that
// size too, so that its page measures itself at the width it will be shown at.
void set_content_size(NativeWindow window, double w_pt, double h_pt);
// Brings a minimised window back.
void unminimise(NativeWindow window);
// Centres the window on its screen, keeping its size.
void centre_on_screen(NativeWindow window);

// The scale factor of the primary monitor (1 when there is none or it cannot be read).
int primary_scale();

// Its own connection to the X server, so that a polling thread never touches GDK's.
class PointerProbe {
 public:
  PointerProbe();
  ~PointerProbe();
  PointerProbe(const PointerProbe&) = delete;
  PointerProbe& operator=(const PointerProbe&) = delete;
  bool connected() const { return display_ != nullptr; }
  // Whether the left button is down (false when the server cannot be asked).
  bool left_button_down();
  // The pointer on the root window, in pixels.
  std::expected<std::pair<int, int>, std::string> position_px();

 private:
  void* display_ = nullptr;
};

// The XRandR monitors in pixels.
struct MonitorPx {
  int x = 0, y = 0, w = 0, h = 0;
  bool primary = false;
};
std::expected<std::vector<MonitorPx>, std::string> monitors();

// A toplevel window as the dead-window watcher sees it.
struct Toplevel {
  NativeWindow window;
  bool web_view_window = false;  // the kind the web shell makes
  bool live = false;             // its web view is there and its web process runs
  bool visible = false;
  std::string title;
};
// Marks a window as one the web shell made for a web view, so that it is still known as such
// after its web view is gone.
void mark_web_view_window(NativeWindow window);

// Starts noting which web views lost their web process. Call it on the main thread before the
// first page loads: a process that ends before it is called is never noted.
void watch_web_processes();

// Every toplevel window of the process, with what the watcher needs to know.
std::vector<Toplevel> toplevels();

}  // namespace platform
