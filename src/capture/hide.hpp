// Windows that must not appear in screen captures (the card, pins, the countdown) are taken
// off the screen for the grab and shown again after it. The window helpers register one
// hook; the capture back end runs every hook around its grab.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace capture {

struct HideHook {
  std::string name;  // for the log
  // Takes its windows off the screen and gives the native ids of the windows it unmapped;
  // the back end waits (on its own connection) until the display server has done so.
  std::function<std::vector<std::uint64_t>()> hide;
  // Puts back what the last `hide` took away.
  std::function<void()> show;
};

// Adds a hook and gives its number for `remove_hide_hook`.
std::uint64_t add_hide_hook(HideHook hook);
void remove_hide_hook(std::uint64_t number);

// Runs every hook's `hide` and gives the window ids together; a hook that throws is logged
// and skipped.
std::vector<std::uint64_t> hide_registered_windows();

// Runs every hook's `show`.
void show_registered_windows();

}  // namespace capture
