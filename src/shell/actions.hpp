// What the shortcuts and the tray start, and what the tray and Escape ask of the capture,
// recording, library, editor and update parts. Each of those parts puts its own call in
// place of the logged stand-in here when it arrives; until then an action logs its name.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <optional>
#include <string>
#include <string_view>

namespace actions {

// The actions of the six shortcuts, by field ("capture_area", …). Returns at once.
void run_shortcut(std::string_view field);

// Tray items without a shortcut. An error is the text the tray logs and may show.
std::expected<void, std::string> pin_last();
void toggle_pause_from_tray();
std::expected<void, std::string> open_history();
std::expected<void, std::string> open_editor();
// Opens the captures folder with the system's file manager; nothing when there is none.
void open_folder();
std::expected<void, std::string> open_report();
void open_update();
// Opens the settings window at a pane, or brings it forward; main thread.
std::expected<void, std::string> open_settings(std::optional<std::string_view> pane);
void quit_from_menu();

// Escape while a selection overlay or a countdown holds it.
bool overlay_takes_escape();
// 0: no countdown; 1: the delay of a delayed capture; 2: the countdown before a recording.
int countdown_running();
void cancel_countdown();

// State the tray menu shows.
bool has_last_capture();
bool is_recording();
std::optional<bool> recording_paused();  // none: no recording
bool update_offered();
std::optional<std::filesystem::path> capture_dir();

struct RecordingReading {
  double elapsed_s = 0;
  bool paused = false;
};
// The running recording's elapsed time; none when no recording is active.
std::optional<RecordingReading> active_recording();

}  // namespace actions
