// What the selection overlay needs of the desktop beyond the window helpers: the keyboard
// through a seat grab on one overlay window, text on the clipboard, and the shutter sound.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/window_look.hpp"

namespace platform {

// Main thread. Gives this window the keyboard: takes our seat grab (keyboard and pointer,
// reporting to our own windows as usual) when none is up, else moves the keyboard's part of it
// here, and moves the focus here. Moving the keyboard between our windows leaves the pointer's
// grab alone, so a drag under way keeps its pointer.
std::expected<void, std::string> grab_seat(NativeWindow window);
// Main thread. Whether keys go to this window under our seat grab.
bool holds_seat_grab(NativeWindow window);
// Main thread. Whether our seat grab is on this window (it ends when the window unmaps).
bool seat_grab_on(NativeWindow window);
// Main thread. Ends our seat grab, if any.
void ungrab_seat();
// Main thread: the window gives up the keyboard focus if it holds it, as it would by going from
// the screen (the focus goes back to the desktop), though it stays mapped.
void give_up_focus(NativeWindow window);
// Main thread. While our seat grab is up, a button press in this window gives it the keyboard,
// as a window manager's click to focus would: keys pressed during a drag reach the window being
// dragged in. Installed once per window.
void grab_seat_on_press(NativeWindow window);

// Main thread. Installed once per window on each of a set of windows side by side: a drag with the
// left button that starts in one of them stays with it to the release, wherever the pointer goes.
// The others see none of its events.
void keep_drags_in_window(NativeWindow window);
// Main thread. Whether such a drag is under way: the keyboard and the grab are then left alone.
bool dragging();
// Where such a drag began and ended, in points of the window it began in (the release beyond
// that window's edges when the pointer was beyond them).
struct DragEnd {
  NativeWindow window;
  double press_x = 0, press_y = 0;
  double release_x = 0, release_y = 0;
};
// Main thread. `heard` is told of each such drag as its button comes up, before the window's
// content hears the release. One listener; a later call replaces it.
void on_drag_end(std::function<void(const DragEnd&)> heard);

// Main thread. Where the keyboard's focus is now: on one of this process's windows, and on this
// window itself.
struct FocusPlace {
  bool ours = false;
  bool this_window = false;
};
FocusPlace focus_place(NativeWindow window);

// Main thread. The window shows nothing of its own before its content has drawn: the display
// server leaves what was on screen there until then, so a window mapped or moved onto the
// screen never flashes a background colour first.
void keep_screen_until_drawn(NativeWindow window);

// A display's frozen picture in the form a window paints fastest, made on any thread from opaque
// RGBA rows (width × height × 4 bytes) and dimmed by black of the given opacity (0 to 1). Empty
// when the bytes do not match the size.
struct FrozenPicture {
  std::shared_ptr<void> surface;
  explicit operator bool() const { return surface != nullptr; }
};
FrozenPicture frozen_picture(const std::uint8_t* rgba, std::size_t size, std::uint32_t width, std::uint32_t height,
                             double dim);
// Main thread. The window shows the picture over its content, stretched over the window when
// their sizes differ, until `uncover`: it can come onto the screen before its page has drawn.
void cover_with(NativeWindow window, FrozenPicture picture);
// Main thread. Gives a window this size now, through GTK's own layout rather than at its next one.
void resize_now(NativeWindow window, double w, double h);
// Main thread. The window shows its content again. Whether it was covered.
bool uncover(NativeWindow window);

// Puts plain text on the clipboard (waits for the main thread).
std::expected<void, std::string> write_clipboard_text(std::string text);

// Plays a sound of the desktop's sound theme by its event name ("camera-shutter"); nothing when
// the theme has none or no sound server answers.
void play_event_sound(std::string_view event_id);

}  // namespace platform
