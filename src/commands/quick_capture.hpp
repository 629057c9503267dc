// The captures that open no overlay: the area captured last time again, and the whole display
// under the pointer. Each is one capture session like an area capture: the trigger begins it,
// a worker thread freezes every display, picks the rectangle itself and hands it to the same
// commit as an overlay selection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/frame.hpp"

namespace commands {

// Refused (logged) while a recording counts down or a capture is under way; return at once.
void trigger_previous();
void trigger_fullscreen();

// The worker's body: "previous area" with the remembered rectangle, "fullscreen" without one
// (the display under the pointer is chosen). `editing`: an editor window was made ahead for this
// capture, to be put away if the capture ends before its commit.
void capture_without_selection(std::string_view name, std::uint64_t generation, std::optional<capture::Rect> rect,
                               bool editing = false);

// The display that holds a point, or none; the first one in the list wins.
std::optional<capture::DisplayInfo> display_at(const std::vector<capture::DisplayInfo>& displays, double x, double y);

struct CursorDisplay {
  capture::DisplayInfo display;
  double x = 0;
  double y = 0;
};
// Main thread: the display under the pointer, or why there is none.
std::expected<CursorDisplay, std::string> cursor_display(const std::vector<capture::DisplayInfo>& displays);

// "pointer at {x},{y} pt is on none of [display 1 at 0,0 1920x1080 pt; …]".
std::string off_displays_text(double x, double y, const std::vector<capture::DisplayInfo>& displays);

// The primary display, else the first; none for an empty list.
std::optional<capture::DisplayInfo> fallback_display(const std::vector<capture::DisplayInfo>& displays);

// Worker thread: the display under the pointer, asked of the main thread for at most 2 s; the
// primary display when that fails.
std::optional<capture::DisplayInfo> choose_display(const std::vector<capture::DisplayInfo>& displays);

// Whether any display shows part of the rectangle.
bool on_some_display(const capture::Rect& rect, const std::vector<capture::DisplayInfo>& displays);

inline constexpr std::string_view NO_PREVIOUS_AREA = "There is no previous area yet. Drag a selection once first.";
inline constexpr std::string_view PREVIOUS_AREA_GONE =
    "The previous area is on no display now. Drag a selection once more.";
inline constexpr std::string_view NO_DISPLAY = "No displays were found to capture.";

}  // namespace commands
