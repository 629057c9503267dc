/*
 * Forwards shortcut and tray requests to the capture, recording, pin, history, editor and settings
 * code, and answers the tray's questions about their state. Starters that call stand_in do so
 * before handing over, so a start that fails still leaves a trace in the log. The state queries
 * cache nothing: they read the registry, the countdown's globals and the recorder at the moment of
 * the call.
 */
#include "shell/actions.hpp"

#include <string>

#include "capture/countdown.hpp"
#include "capture/output.hpp"
#include "capture/overlay.hpp"
#include "capture/preview.hpp"
#include "capture/session.hpp"
#include "commands/capture_road.hpp"
#include "commands/delayed_capture.hpp"
#include "commands/pin_commands.hpp"
#include "commands/quick_capture.hpp"
#include "commands/recording_start.hpp"
#include "diag/diag.hpp"
#include "editor/editor.hpp"
#include "platform/opener.hpp"
#include "shell/history_window.hpp"
#include "shell/quit.hpp"
#include "shell/settings_window.hpp"
#include "util/registry.hpp"

namespace actions {
namespace {
void stand_in(std::string_view name) { diag::log("action: " + std::string(name)); }
}  // namespace

void run_shortcut(std::string_view field) {
  // Every action is logged by name, so the log tells which shortcut or tray item started what.
  stand_in(field);
  // Matches are exact, and a field outside this chain is logged above and then ignored, with no
  // error to the caller.
  if (field == "capture_area") {
    commands::trigger(session::Mode::Capture);
  } else if (field == "capture_text") {
    commands::trigger(session::Mode::Text);
  } else if (field == "capture_fullscreen") {
    commands::trigger_fullscreen();
  } else if (field == "capture_previous") {
    commands::trigger_previous();
  } else if (field == "capture_delayed") {
    commands::trigger_delayed();
  } else if (field == "record_area") {
    commands::trigger_record(commands::recorder());
  }
}

std::expected<void, std::string> pin_last() {
  stand_in("pin_last");
  return commands::pin_cmd::pin_last();
}
void toggle_pause_from_tray() {
  stand_in("pause_recording");
  commands::toggle_pause_from_tray(commands::recorder());
}
std::expected<void, std::string> open_history() {
  stand_in("history");
  return history_window::open();
}
std::expected<void, std::string> open_editor() {
  stand_in("editor");
  return editor::open_empty();
}
void open_folder() {
  // Built at the first call and kept for the life of the process, so later clicks reuse one
  // opener.
  static const auto opener = platform::make_gio_opener();
  // Failures leave nothing to tell: the user sees the folder or not.
  if (auto dir = capture_dir()) (void)opener->open_path(*dir);
}
std::expected<void, std::string> open_report() {
  stand_in("report");
  return {};
}
void open_update() { stand_in("update"); }

std::expected<void, std::string> open_settings(std::optional<std::string_view> pane) {
  return settings::open_window_at(pane);
}

void quit_from_menu() { quit::quit_from_menu(); }

bool overlay_takes_escape() { return overlay::escape_pressed(); }
int countdown_running() { return countdown::RUNNING.load(); }
// Only raises a flag; RUNNING is not touched here, so countdown_running may still be nonzero just
// after this returns.
void cancel_countdown() { countdown::CANCELLED = true; }

// The slot may be registered while its snapshot is still null, hence both tests; && skips
// snapshot() when nothing is registered.
bool has_last_capture() { return registry::has<preview::LastCapture>() && preview::snapshot() != nullptr; }
bool is_recording() { return registry::has<commands::Recorder>() && commands::is_recording(commands::recorder()); }
std::optional<bool> recording_paused() {
  if (!registry::has<commands::Recorder>()) return std::nullopt;
  return commands::recording_paused(commands::recorder());
}
bool update_offered() { return false; }
std::optional<std::filesystem::path> capture_dir() {
  // The folder is created when missing; when it cannot be, the tray item does nothing.
  auto dir = output::capture_dir();
  if (!dir) return std::nullopt;
  return *dir;
}
std::optional<RecordingReading> active_recording() {
  if (!registry::has<commands::Recorder>()) return std::nullopt;
  auto status = commands::recording_status(commands::recorder());
  // An idle recorder gives none, not a reading of zero, so a caller can tell it from a recording
  // that has just begun.
  if (!status.recording) return std::nullopt;
  return RecordingReading{status.elapsed, status.paused};
}

}  // namespace actions
