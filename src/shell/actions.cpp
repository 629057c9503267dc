#include "shell/actions.hpp"

#include <string>

#include "platform/opener.hpp"
#include "settings/window.hpp"
#include "shell/diag.hpp"
#include "webshell/app.hpp"

namespace actions {
namespace {
void stand_in(std::string_view name) { diag::log("action: " + std::string(name)); }
}  // namespace

void run_shortcut(std::string_view field) { stand_in(field); }

void pin_last() { stand_in("pin_last"); }
void toggle_pause_from_tray() { stand_in("pause_recording"); }
void open_history() { stand_in("history"); }
void open_editor() { stand_in("editor"); }
void open_folder() {
  static const auto opener = platform::make_gio_opener();
  // Failures leave nothing to tell: the user sees the folder or not.
  if (auto dir = capture_dir()) (void)opener->open_path(*dir);
}
void open_report() { stand_in("report"); }
void open_update() { stand_in("update"); }

std::expected<void, std::string> open_settings(std::optional<std::string_view> pane) {
  return settings::open_window_at(pane);
}

// Without the leaving guards there is nothing to ask first: quit with code 0.
void quit_from_menu() { webshell::request_exit(0); }

bool overlay_takes_escape() { return false; }
int countdown_running() { return 0; }
void cancel_countdown() {}

bool has_last_capture() { return false; }
bool is_recording() { return false; }
std::optional<bool> recording_paused() { return std::nullopt; }
bool update_offered() { return false; }
std::optional<std::filesystem::path> capture_dir() { return std::nullopt; }
std::optional<RecordingReading> active_recording() { return std::nullopt; }

}  // namespace actions
