/*
 * Opens pin windows from the newest capture and serves their later requests, finding each window's
 * record by the caller's label. Pixels, copying and editing all read that record without changing
 * it. Windows asked for by a page are opened through open_window_from_a_page, while pin_last calls
 * pin::open directly and so has to be on the main thread already.
 */
#include "commands/pin_commands.hpp"

#include <fmt/format.h>

#include "capture/card.hpp"
#include "capture/output.hpp"
#include "capture/pins.hpp"
#include "capture/preview.hpp"
#include "commands/capture_road.hpp"
#include "diag/diag.hpp"
#include "shell/hud_window.hpp"
#include "util/main_thread.hpp"
#include "util/pools.hpp"

namespace commands::pin_cmd {

namespace {
Outcome refuse(std::string text) { return std::unexpected(Failure(std::move(text))); }
}  // namespace

std::expected<void, std::string> pin_last() {
  auto record = preview::snapshot();
  if (!record) return std::unexpected(std::string(NOT_NEWEST));
  return pin::open(record);
}

Outcome pin_capture(const Call& call) {
  auto id = call.args.u64("captureId");
  auto opened = open_window_from_a_page(
      [id]() -> std::expected<void, std::string> {
        // The id is matched when the pin is about to open, not when the request arrives, so a
        // capture replaced in between is refused here.
        auto record = preview::snapshot_matching(id);
        if (!record) return std::unexpected(std::string(NOT_NEWEST));
        return pin::open(record);
      },
      "the pin");
  if (!opened) return refuse(opened.error());
  return {};
}

Outcome pin_info(const Call& call) {
  auto info = pin::info(call.caller.label);
  if (!info) return refuse(info.error());
  return Answer(std::move(*info));
}

Outcome pin_pixels(const Call& call) {
  auto record = pin::held(call.caller.label);
  if (!record) return refuse(record.error());
  // The record is never changed once made: its frame goes out as it is, without a copy.
  return Answer::raw_held(*record, (*record)->frame.pixels);
}

Outcome pin_shown(const Call& call) {
  pin::shown(call.caller.label);
  return {};
}

Outcome pin_opacity(const Call& call) {
  auto applied = pin::set_opacity(call.caller.label, call.args.f64("opacity"));
  if (!applied) return refuse(applied.error());
  // Answers with the value that was applied, as pin::set_opacity reports it, not with the number
  // asked for.
  return Answer(*applied);
}

Outcome pin_resize(const Call& call) {
  auto applied = pin::resize(call.caller.label, call.args.f64("width"), call.args.f64("fx"), call.args.f64("fy"));
  if (!applied) return refuse(applied.error());
  return Answer(*applied);
}

Outcome pin_copy(const Call& call) {
  auto record = pin::held(call.caller.label);
  if (!record) return refuse(record.error());
  // The job captures its own handle to the record, so it doesn't need the pin window to stay open
  // while the picture is copied.
  auto future = pools::blocking([record = *record] { return output::to_clipboard(record->frame); });
  auto waited = pools::wait(future);
  // Both kinds of failure end in this one string, and empty means success. The cause is logged,
  // and the page gets a fixed text.
  std::string error;
  if (!waited) {
    error = waited.error();
  } else if (!*waited) {
    error = waited->error();
  }
  if (!error.empty()) {
    diag::log("pin: copy failed: " + error);
    return refuse("The clipboard refused the picture. Try again.");
  }
  return {};
}

Outcome pin_edit(const Call& call) {
  auto held = pin::held(call.caller.label);
  if (!held) return refuse(held.error());
  auto future = pools::blocking([record = *held] {
    // Publishing a new record gives the editor a capture id of its own, while the pin keeps the
    // record it already shows.
    auto copy = preview::record(record->frame, record->path, false, record->place, record->origin);
    return preview::publish(copy);
  });
  auto id = pools::wait(future);
  if (!id) return refuse(id.error());
  diag::log(fmt::format("{}: opened in the editor as capture {}", call.caller.label, *id));
  auto opened = open_window_from_a_page(
      []() -> std::expected<void, std::string> {
        auto world = capture_world();
        if (!world.open_editor) return std::unexpected(std::string("the editor is not part of this build yet"));
        return world.open_editor();
      },
      "the editor");
  // The preview is closed only past this point, once the editor has opened; a failed open leaves
  // it alone.
  if (!opened) return refuse(opened.error());
  (void)main_thread::post([] { preview::close(); });
  return {};
}

Outcome pin_close(const Call& call) {
  hud_window::close_released(call.caller.label);
  return {};
}

}  // namespace commands::pin_cmd
