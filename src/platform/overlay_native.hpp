// What the selection overlay needs of the desktop beyond the window helpers: the keyboard
// through a seat grab on one overlay window, text on the clipboard, and the shutter sound.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/window_look.hpp"

namespace platform {

// Main thread. Takes the keyboard (and the pointer, reporting to our own windows as usual) for
// this window, ending a grab on another window first.
std::expected<void, std::string> grab_seat(NativeWindow window);
// Main thread. Whether this window holds our seat grab.
bool holds_seat_grab(NativeWindow window);
// Main thread. Ends our seat grab, if any.
void ungrab_seat();

// Puts plain text on the clipboard (waits for the main thread).
std::expected<void, std::string> write_clipboard_text(std::string text);

// Plays a sound of the desktop's sound theme by its event name ("camera-shutter"); nothing when
// the theme has none or no sound server answers.
void play_event_sound(std::string_view event_id);

}  // namespace platform
