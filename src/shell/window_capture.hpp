// Windows kept out of screen captures. X11 has no per-window exclusion: the windows are listed
// here and the capture code unmaps them for a still grab or keeps them outside a recorded area.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_look.hpp"

namespace window_capture {

enum class Exclusion { Exclude, Include };

struct Excluded {
  platform::NativeWindow window;
  std::uint64_t x_window = 0;
  std::string name;  // for log lines
};

// Main thread: adds the window to the list (or takes it off). A window leaves the list by
// itself when it is destroyed.
std::expected<void, std::string> set_excluded(std::optional<platform::NativeWindow> window, Exclusion exclusion,
                                              std::string name = {});

// The windows captures leave out, as they stand now (any thread).
std::vector<Excluded> excluded();

// Hands the listed windows to the still grab: the ones on screen are unmapped for the grab and
// mapped again after it. Called once at start-up.
void bridge_to_capture();

}  // namespace window_capture

namespace recorder_bar {

// Hands `hide_from_capture_now` to the main thread and returns.
void hide_from_capture(std::string_view label, std::string name);
void hide_from_capture(std::optional<platform::NativeWindow> window, std::string name);

// Main thread: excludes the window, or logs that it will appear in captures.
void hide_from_capture_now(std::string_view label, const std::string& name);
void hide_from_capture_now(std::optional<platform::NativeWindow> window, const std::string& name);

}  // namespace recorder_bar
