/*
 * Answers the post-capture card's page: handlers take the current capture's record from preview,
 * then describe it, reveal, open, drag or edit it, or start a text capture. The pixels, dismiss
 * and drag handlers match the page's capture id against that record, so a page that still shows an
 * older capture does not act on a newer one. Closing the card goes through the capture world, and
 * a refusal returns to the page as a failure text.
 */
#include "commands/card_commands.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "capture/card.hpp"
#include "capture/preview.hpp"
#include "commands/capture_road.hpp"
#include "commands/upload_commands.hpp"
#include "platform/file_drag.hpp"
#include "platform/opener.hpp"
#include "diag/diag.hpp"
#include "util/main_thread.hpp"
#include "webshell/windows.hpp"

namespace commands::card_cmd {

namespace {

Outcome refuse(std::string text) { return std::unexpected(Failure(std::move(text))); }

constexpr std::string_view NOT_CURRENT = "that capture is no longer current";

// Prefers the world's own way of closing the card; when that member is empty, the preview is
// closed directly.
void close_card() {
  auto world = capture_world();
  if (world.close_card) {
    world.close_card();
  } else {
    preview::close();
  }
}

}  // namespace

Outcome preview_info(const Call&) {
  auto record = preview::snapshot();
  if (!record) return refuse("no capture to preview");
  return Answer(nlohmann::json::parse(preview::info_json(*record, can_upload()).dump()));
}

// The thumbnail travels raw: it is at most a few hundred pixels a side. When a faster lane for
// raw answers exists, this is the one place that changes.
Outcome preview_pixels(const Call& call) {
  auto record = preview::snapshot_matching(call.args.opt_u64("captureId"));
  if (!record) return refuse(std::string(NOT_CURRENT));
  const auto& t = record->thumbnail;
  // Four bytes a pixel without row padding, so a 320 by 200 thumbnail gives 256000 bytes. Widening
  // the width first keeps the product out of 32-bit arithmetic.
  return Answer::raw(
      std::string(reinterpret_cast<const char*>(t.pixels.data()), static_cast<std::size_t>(t.width) * t.height * 4));
}

Outcome dismiss_preview(const Call& call) {
  auto id = call.args.opt_u64("captureId");
  // A stale id is answered as a success and leaves the newer card open; a call without an id
  // closes whatever card is there.
  if (id && !preview::snapshot_matching(id)) {
    diag::log("dismiss_preview: ignored, the card has moved on to a newer capture");
    return {};
  }
  close_card();
  return {};
}

Outcome reveal_capture(const Call&) {
  auto record = preview::snapshot();
  // The opener's result is dropped, and the card closes even when the capture has no file.
  if (record && record->path) (void)platform::make_gio_opener()->reveal(*record->path);
  close_card();
  return {};
}

Outcome open_capture_externally(const Call&) {
  auto record = preview::snapshot();
  std::error_code ec;
  // With the error code, exists does not throw on a file system error; the file then counts as
  // absent and only the card is closed.
  if (record && record->path && std::filesystem::exists(*record->path, ec)) {
    (void)platform::make_gio_opener()->open_path(*record->path);
  }
  close_card();
  return {};
}

Outcome drag_capture(const Call& call) {
  auto record = preview::snapshot_matching(call.args.opt_u64("captureId"));
  if (!record) return refuse(std::string(NOT_CURRENT));
  if (!record->path) return refuse("this capture was never saved, so there is no file to drag");
  auto native = platform::native_window(call.caller.label);
  if (!native) return refuse("could not start the drag: " + native.error());
  platform::DragIcon icon{record->thumbnail.width, record->thumbnail.height, record->thumbnail.pixels};
  const auto id = record->id;
  // The callback holds its own copy of the id, so it needs nothing from this call's record when
  // the drag ends.
  auto started = platform::start_file_drag(*native, *record->path, icon, [id](platform::DragEnd end) {
    diag::log(fmt::format("drag of capture {}: {}", id, platform::drag_end_name(end)));
    webshell::windows::emit_to(preview::LABEL, "drag-ended", id);
  });
  if (!started) return refuse("could not start the drag: " + started.error());
  diag::log(fmt::format("drag of capture {}: begun", id));
  return {};
}

Outcome edit_capture(const Call&) {
  diag::log("edit_capture: opening editor");
  auto opened = open_window_from_a_page(
      [] {
        auto world = capture_world();
        if (!world.open_editor) {
          return std::expected<void, std::string>(
              std::unexpected(std::string("the editor is not part of this build yet")));
        }
        return world.open_editor();
      },
      "the editor");
  // On failure the card stays open, so the user still has the capture at hand; it is closed only
  // once the editor is up.
  if (!opened) {
    diag::log("edit_capture: editor failed to open: " + opened.error());
    return refuse(opened.error());
  }
  diag::log("edit_capture: editor opened; closing preview");
  (void)main_thread::post([] { close_card(); });
  return {};
}

Outcome capture_text_again(const Call&) {
  close_card();
  trigger(session::Mode::Text);
  return {};
}

Outcome copy_text_again(const Call& call) {
  // The qualified name matters: unqualified, it would find this handler instead of the function in
  // the outer namespace.
  auto copied = commands::copy_text_again(call.args.u64("captureId"));
  if (!copied) return refuse(copied.error());
  return {};
}

}  // namespace commands::card_cmd
