/*
 * Takes a capture without letting the user select: either the last selected area or the whole
 * display under the pointer. A trigger claims the session, and a detached thread then freezes all
 * displays, settles the rectangle and commits it. The generation number given at the start goes
 * with each session call, so a capture overtaken by a newer one can discard itself. A failure
 * before the commit clears the session and is reported on the main thread.
 */
#include "commands/quick_capture.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>

#include "capture/countdown.hpp"
#include "capture/session.hpp"
#include "commands/capture_road.hpp"
#include "diag/diag.hpp"
#include "settings/store.hpp"
#include "shell/screens.hpp"
#include "util/main_thread.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"

namespace commands {

namespace {

// The longest a fullscreen capture waits for the main thread to find the pointer before it falls
// back to the primary display.
constexpr std::chrono::seconds POINTER_WAIT{2};

session::Session& the_session() { return registry::get<session::Session>(); }

void report_on_main(std::string text, Permission permission) {
  post_main([text = std::move(text), permission] { report_failure(text, permission); });
}

// Steps shared by both triggers once the rectangle (or its absence) is known.
void begin(std::string_view name, std::optional<capture::Rect> rect) {
  // Checked before the session is begun, so a refused trigger leaves no generation behind that
  // would have to be cleared.
  if (countdown::RUNNING.load() == countdown::RECORDING) {
    diag::log(fmt::format("{}: capture requested while a recording counts down; ignoring", name));
    return;
  }
  auto begun = the_session().begin(session::Mode::Capture, session::Overlays::None);
  if (!begun.started) {
    diag::log(fmt::format("{} capture requested while one is in flight — ignoring", name));
    return;
  }
  // A capture that opens in the editor: its window and page are made while the screen is taken.
  // Asked before the capture's thread starts, so that the thread's own word to put the window away
  // (a capture that ends early) always comes after it.
  const bool editing = settings::load().general.after_capture == settings::AfterCapture::Edit;
  if (editing) {
    post_main([rect] {
      auto world = capture_world();
      if (world.prepare_editor_ahead) world.prepare_editor_ahead(rect);
    });
  }
  // The thread outlives this call, so it owns a copy of the name; the string_view may point at
  // text that is gone by then.
  threads::spawn_detached(std::string(name), [name = std::string(name), generation = begun.generation, rect, editing] {
    capture_without_selection(name, generation, rect, editing);
  });
}

long whole(double v) { return std::lround(v); }

}  // namespace

void trigger_previous() {
  auto rect = registry::get<session::LastSelection>().get();
  if (!rect) {
    diag::log("no previous area to capture yet");
    report_on_main(std::string(NO_PREVIOUS_AREA), Permission::Other);
    return;
  }
  begin("previous area", rect);
}

void trigger_fullscreen() { begin("fullscreen", std::nullopt); }

// The first display in the list that contains the point wins; a point in a gap between monitors
// gives none.
std::optional<capture::DisplayInfo> display_at(const std::vector<capture::DisplayInfo>& displays, double x, double y) {
  for (const auto& d : displays) {
    if (d.contains(x, y)) return d;
  }
  return std::nullopt;
}

std::string off_displays_text(double x, double y, const std::vector<capture::DisplayInfo>& displays) {
  std::string list;
  for (const auto& d : displays) {
    if (!list.empty()) list += "; ";
    list += fmt::format("display {} at {},{} {}x{} pt", d.id, whole(d.x), whole(d.y), whole(d.w), whole(d.h));
  }
  return fmt::format("pointer at {},{} pt is on none of [{}]", whole(x), whole(y), list);
}

// choose_display runs this on the main thread. An unreadable pointer and a pointer outside every
// display are both errors, each with its own text for the log.
std::expected<CursorDisplay, std::string> cursor_display(const std::vector<capture::DisplayInfo>& displays) {
  auto pointer = screens::pointer();
  if (!pointer) return std::unexpected(pointer.error());
  auto [x, y] = *pointer;
  if (auto d = display_at(displays, x, y)) return CursorDisplay{*d, x, y};
  return std::unexpected(off_displays_text(x, y, displays));
}

// Prefers the primary display, then the first in the list; only an empty list gives none.
std::optional<capture::DisplayInfo> fallback_display(const std::vector<capture::DisplayInfo>& displays) {
  for (const auto& d : displays) {
    if (d.primary) return d;
  }
  if (displays.empty()) return std::nullopt;
  return displays.front();
}

std::optional<capture::DisplayInfo> choose_display(const std::vector<capture::DisplayInfo>& displays) {
  using Answer = std::expected<CursorDisplay, std::string>;
  // After a timeout the posted task may still run, so it shares ownership of the promise and has
  // its own copy of the displays; its late answer is simply not read.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  bool posted =
      main_thread::post([promise = std::move(promise), displays] { promise->set_value(cursor_display(displays)); });
  if (!posted) {
    diag::log("fullscreen: could not reach the main thread to find the pointer; using the primary display");
  } else if (future.wait_for(POINTER_WAIT) != std::future_status::ready) {
    diag::log("fullscreen: pointer lookup timed out; using the primary display");
  } else if (auto answer = future.get(); !answer) {
    diag::log(fmt::format("fullscreen: {}; using the primary display", answer.error()));
  } else {
    return answer->display;
  }
  return fallback_display(displays);
}

// Tests for a real overlap, since touching edges don't count. On a display 1920 points wide at
// 0,0, an area starting at x 1920 fails because 1920 < 1920 is false, while one starting at 1919
// shares one point and passes, given that the heights overlap too.
bool on_some_display(const capture::Rect& r, const std::vector<capture::DisplayInfo>& displays) {
  for (const auto& d : displays) {
    if (r.x < d.x + d.w && d.x < r.x + r.width && r.y < d.y + d.h && d.y < r.y + r.height) return true;
  }
  return false;
}

// Has to run off the main thread: choose_display blocks on a task posted there, and on the main
// thread it could only time out.
void capture_without_selection(std::string_view name, std::uint64_t generation, std::optional<capture::Rect> rect,
                               bool editing) {
  auto& session = the_session();
  auto world = capture_world();
  // Until the capture is handed to the commit, which puts the editor away itself when it fails.
  struct DropEditor {
    bool armed;
    // Runs at whichever return ends the function, so the failure branches needn't mention the
    // editor. When none was prepared, it is unarmed from the start.
    ~DropEditor() {
      if (!armed) return;
      post_main([] {
        auto world = capture_world();
        if (world.drop_prepared_editor) world.drop_prepared_editor();
      });
    }
  } drop_editor{editing};
  if (!world.screen) {
    diag::log(fmt::format("{} capture failed: no screen capture back end", name));
    // Ends this generation's hold on the session, so that the next trigger isn't turned away as
    // one in flight.
    session.clear(generation);
    report_on_main(std::string(NO_DISPLAY), Permission::Other);
    return;
  }
  auto cursor = settings::load().general.show_cursor ? capture::Cursor::Shown : capture::Cursor::Hidden;
  auto frames = world.screen->capture_all(cursor);
  if (!frames) {
    auto text = capture::error_text(frames.error());
    diag::log(fmt::format("{} capture failed: {}", name, text));
    session.clear(generation);
    report_on_main(text, capture::is_permission_denied(frames.error()) ? Permission::Missing : Permission::Other);
    return;
  }
  if (frames->empty()) {
    diag::log(fmt::format("{} capture returned no displays", name));
    session.clear(generation);
    report_on_main(std::string(NO_DISPLAY), Permission::Other);
    return;
  }
  diag::log(fmt::format("froze {} display(s) for {} [gen {}]", frames->size(), name, generation));
  // The frames move into the session here, so the displays are read from it afterwards. When the
  // freeze is refused, a newer capture owns the session, and this one leaves without clearing it
  // or showing a message.
  if (!session.freeze(generation, std::move(*frames))) {
    diag::log(fmt::format("gen {} superseded — discarding frames", generation));
    return;
  }
  capture::Rect chosen;
  if (rect) {
    chosen = *rect;
    diag::log(fmt::format("previous area: {}x{} at {},{}", chosen.width, chosen.height, chosen.x, chosen.y));
    // A monitor unplugged since: say so plainly rather than failing without a word.
    if (!on_some_display(chosen, session.displays())) {
      diag::log(fmt::format("{}: the area lies on no display now", name));
      session.clear(generation);
      report_on_main(std::string(PREVIOUS_AREA_GONE), Permission::Other);
      return;
    }
  } else {
    auto display = choose_display(session.displays());
    if (!display) {
      diag::log(fmt::format("{}: nothing to capture", name));
      session.clear(generation);
      report_on_main(std::string(NO_DISPLAY), Permission::Other);
      return;
    }
    diag::log(fmt::format("fullscreen: display {} ({}x{} pt)", display->id, display->w, display->h));
    // A whole display becomes a rectangle in points, so both triggers share the same commit.
    chosen = capture::Rect{display->x, display->y, display->w, display->h};
  }
  // Disarmed before the commit, not after it, or a failed commit would have the editor put away
  // twice.
  drop_editor.armed = false;
  auto committed = commit_rect(generation, chosen, Remember::No);
  if (!committed) diag::log(fmt::format("{} commit failed: {}", name, committed.error()));
}

}  // namespace commands
