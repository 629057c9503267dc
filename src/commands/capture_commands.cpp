#include "commands/capture_commands.hpp"

#include <chrono>
#include <string_view>

#include "capture/overlay.hpp"
#include "capture/session.hpp"
#include "commands/capture_road.hpp"
#include "commands/quick_capture.hpp"
#include "diag/diag.hpp"
#include "platform/overlay_native.hpp"
#include "settings/store.hpp"
#include "shell/screens.hpp"
#include "util/registry.hpp"

namespace commands::capture_cmd {

namespace {
session::Session& the_session() { return registry::get<session::Session>(); }

Outcome refuse(std::string text) { return std::unexpected(Failure(std::move(text))); }

// How long a request for a frame still to come is held before it is answered "not yet".
constexpr std::chrono::seconds FRAME_WAIT{20};
// The longest a display's frame waits for the one under the pointer to be shown first.
constexpr std::chrono::milliseconds FRAME_TURN{1500};
constexpr std::string_view FRAME_NOT_YET = "the frozen frame is not there yet";

}  // namespace

Outcome start_capture(const Call&) {
  trigger(session::Mode::Capture);
  return {};
}

Outcome start_fullscreen_capture(const Call&) {
  trigger_fullscreen();
  return {};
}

Outcome cancel_capture(const Call& call) {
  commands::cancel_capture(call.args.u64("generation"));
  return {};
}

Outcome commit_selection(const Call& call) {
  auto generation = call.args.u64("generation");
  auto rect = capture::rect_from_json(call.args.json("rect"));
  if (!rect) return refuse(invalid_args("rect", "commit_selection", rect.error()));
  auto result = commit_rect(generation, *rect, Remember::Yes);
  if (!result) return refuse(result.error());
  return Answer(to_json(*result));
}

// A window made in advance asks for its display's record before its capture has come. The answer
// waits for the freeze, and then for this display's turn: the pages share one web process, where
// a frame taken in holds up the other pages, so the page of the display under the pointer, where
// the user acts first, takes in its frame and paints before the others get theirs (the frame goes
// to the page as this answer does). A wait that outlasts FRAME_WAIT is answered "not yet" and
// asked again.
Outcome overlay_info(const Call& call) {
  overlay::page_listens(call.caller.label);
  auto display_id = call.args.u32("displayId");
  auto generation = call.args.u64("generation");
  auto& session = the_session();
  if (session.wait_frame(generation, display_id, FRAME_WAIT, FRAME_TURN) == session::FrameWait::NotYet) {
    return refuse(std::string(FRAME_NOT_YET));
  }
  std::optional<capture::DisplayInfo> display;
  for (const auto& d : session.displays()) {
    if (d.id == display_id) {
      display = d;
      break;
    }
  }
  if (!display) return refuse("no frozen frame for display " + std::to_string(display_id));
  auto size = session.frame_size_for(generation, display_id);
  if (!size) return refuse(session::stale_text(generation));
  // Its turn has come: the page's frame goes to it as the record does.
  overlay::frame_wanted(call.caller.label);
  auto mode = session.mode();
  bool half = settings::load().image.retina_downscale;
  nlohmann::ordered_json info{{"mode", std::string(session::mode_name(mode))},
                              {"half_size", half},
                              {"width", size->first},
                              {"height", size->second},
                              {"origin_x", display->x},
                              {"origin_y", display->y},
                              {"scale", display->scale}};
  return Answer(std::move(info));
}

Outcome overlay_show(const Call& call) {
  auto generation = call.args.u64("generation");
  for (const auto& d : the_session().displays()) {
    if (overlay::label_for(generation, d.id) == call.caller.label) the_session().frame_shown(generation, d.id);
  }
  overlay::show(call.caller.label, generation);
  return {};
}

Outcome overlay_ready(const Call& call) {
  the_session().mark_ready(call.args.u64("generation"), call.args.u32("displayId"));
  return {};
}

Outcome overlay_standing_by(const Call& call) {
  overlay::standing_by(call.caller.label, call.args.u32("displayId"));
  return {};
}

Outcome overlay_key(const Call& call) {
  auto generation = call.args.u64("generation");
  auto key = call.args.string("key");
  std::expected<void, std::string> done;
  if (key == "escape") {
    done = overlay::key(generation, overlay::KeyAction::Escape, std::nullopt);
  } else if (key == "c") {
    std::optional<overlay::Pointer> pointer;
    if (auto at = cursor_display(the_session().displays())) {
      pointer = overlay::Pointer{at->display.id, at->x - at->display.x, at->y - at->display.y};
    }
    done = overlay::key(generation, overlay::KeyAction::Copy, pointer);
  } else if (key == "m") {
    done = overlay::key(generation, overlay::KeyAction::Measure, std::nullopt);
  } else {
    return refuse("no such key");
  }
  if (!done) return refuse(done.error());
  return {};
}

Outcome overlay_copy_color(const Call& call) {
  auto generation = call.args.u64("generation");
  auto colour =
      the_session().pick_color(generation, call.args.u32("displayId"), call.args.u32("x"), call.args.u32("y"));
  if (!colour) return refuse(session::stale_text(generation));
  if (auto written = platform::write_clipboard_text(colour_hex(*colour)); !written) {
    diag::log("selection: the colour did not reach the clipboard: " + written.error());
    return refuse("the clipboard refused it");
  }
  return {};
}

}  // namespace commands::capture_cmd
