// The editor page's commands: which capture it loads and its pixels, its unsaved and question
// states, closing, opening pictures, the picture requests that carry the edited picture back
// (save, copy, pin, drag out, text), and its remembered inks and cover style.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "capture/frame.hpp"
#include "commands/dispatch.hpp"

namespace commands {

// The capture id an `x-capture-id` header names: decimal digits with at most one leading "+",
// fitting 64 bits; none for anything else or no header.
std::optional<std::uint64_t> header_capture_id(const RawBody* raw);

// The display of the capture loaded in the editor, checked against the request's id.
std::expected<capture::DisplayInfo, std::string> editor_display(std::optional<std::uint64_t> capture_id);

// The request's PNG decoded to RGBA with the given display: "could not decode edited image: {e}".
std::expected<capture::Frame, std::string> decode_png(const std::string& bytes, const capture::DisplayInfo& display);

// The picture shown under the pointer while the edited picture is dragged out: at most 160
// points wide (triangle filter), or the picture itself when it is narrower.
std::expected<capture::Frame, std::string> drag_image(const capture::Frame& frame);

namespace editor_cmd {
Outcome editor_info(const Call& call);
Outcome editor_pixels(const Call& call);
// The picture of a capture still being delivered, handed ahead to the editor's page: its token and
// size (or null), its pixels by token, and whether it is the picture of a loaded capture.
Outcome editor_ahead(const Call& call);
Outcome editor_ahead_pixels(const Call& call);
Outcome editor_ahead_is(const Call& call);
Outcome editor_take(const Call& call);
Outcome editor_showing(const Call& call);
Outcome editor_asking(const Call& call);
Outcome editor_set_dirty(const Call& call);
Outcome editor_close(const Call& call);
Outcome editor_save(const Call& call);
Outcome editor_copy(const Call& call);
Outcome editor_pin(const Call& call);
Outcome editor_drag_prepare(const Call& call);
Outcome editor_drag_start(const Call& call);
Outcome editor_find_private(const Call& call);
Outcome editor_copy_text(const Call& call);
Outcome editor_note_ink(const Call& call);
Outcome editor_note_cover(const Call& call);
Outcome editor_paste(const Call& call);
Outcome editor_open_file(const Call& call);
}  // namespace editor_cmd

}  // namespace commands
