// The one editor window: made, fitted and brought forward for the current capture, asked before
// a new picture replaces unsaved marks, and guarded on close. Every function here runs on the
// main thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame.hpp"
#include "capture/preview.hpp"
#include "editor/geometry.hpp"
#include "editor/pictures.hpp"
#include "editor/state.hpp"

namespace editor {

// Registers the state and the window-destroyed observer. Start-up, once.
void manage();

std::expected<void, std::string> open(const Source& source);
// Makes the window while a capture that will open in it is still being saved: sized for its
// picture, hidden, its page loaded and waiting for the capture, and hands the page the picture to
// fetch meanwhile (also to a window made ahead by `prepare_ahead`). Nothing for a window that is
// there for another picture. `open` then hands it the capture; `unprepare` closes it when no
// capture comes.
void prepare(std::shared_ptr<const capture::Frame> picture);
// The same, at a capture's start, for a capture whose size is known before the screen is taken:
// the area `area` (in points), or the whole monitor under the pointer when there is none.
void prepare_ahead(const std::optional<capture::Rect>& area);
void unprepare();
std::expected<void, std::string> open_empty();
void refresh_if_idle();
std::expected<std::uint64_t, std::string> take(std::optional<std::uint64_t> capture_id);
bool close();

// The window size and monitor for a capture.
Geometry geometry(const preview::CaptureRecord& record);

// The screen rectangle, in points, given to a picture without a screen of its own: the monitor
// the editor is on, else the one under the pointer, else the primary one; else empty.
capture::Rect picture_bounds();

// ---------------------------------------------------------------- opening pictures
// Only the newest of overlapping requests to open a picture is shown; the editor's own openings
// and the history window's share one counter, so each supersedes the other.
std::uint64_t take_ticket();

// Any thread but the main one: makes a record of the picture, publishes it as the current
// capture and opens the editor on it, unless a newer request was made since the ticket was
// taken (then nothing happens and the answer is success).
std::expected<void, std::string> open_picture(std::uint64_t ticket, const Source& source, capture::Frame picture);

// How files dragged over the window are taken.
enum class DropKind { OwnDrag, Nothing, OnePicture, OtherFile, Several };
DropKind dropping(const std::vector<std::filesystem::path>& paths);
// The hint shown while dragging, and the failure text on a drop that opens nothing.
std::string_view drop_hint(DropKind kind);

}  // namespace editor
