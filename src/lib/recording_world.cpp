/*
 * Connects the recording commands to the real tray, border, bar, player, sound and screen. The
 * commands reach these through two tables of functions, one for a running or ending recording and
 * one for starting it, and install_recording() fills both during setup. Most entries just forward;
 * the others turn a neighbour's error into plain text, or log it where the recording can do
 * without the piece.
 */
#include "lib/recording_world.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "capture/output.hpp"
#include "commands/capture_road.hpp"
#include "commands/delayed_capture.hpp"
#include "commands/recording_start.hpp"
#include "commands/recording_stop.hpp"
#include "diag/diag.hpp"
#include "library/trash.hpp"
#include "platform/ffmpeg/recording.hpp"
#include "player/player.hpp"
#include "record/audio.hpp"
#include "record/border.hpp"
#include "record/recorder_bar.hpp"
#include "settings/store.hpp"
#include "shell/tray.hpp"
#include "util/main_thread.hpp"
#include "webshell/windows.hpp"

namespace setup {

namespace {

commands::RecordingWorld real_recording_world() {
  commands::RecordingWorld w;
  w.post_main = [](std::function<void()> task) { (void)main_thread::post(std::move(task)); };
  w.emit_to = [](std::string_view label, std::string_view event, const nlohmann::json& payload) {
    webshell::windows::emit_to(label, event, payload);
  };
  w.tray_recording = [](bool recording) { tray::update_tray_for_recording(recording); };
  w.tray_paused = [](bool paused) {
    // Leaving the pause goes back to the recording icon, not the idle one, so this entry suits
    // only a recording that is still running.
    tray::set_tray_icon(paused ? tray::TrayIconKind::Paused : tray::TrayIconKind::Recording);
    tray::refresh_tray();
  };
  w.close_border = [] { border::close(); };
  w.bar_exists = [] { return recorder_bar::exists(); };
  w.hide_bar = [] { return recorder_bar::hide(); };
  w.to_trash = [](const std::filesystem::path& path) { return trash::to_trash(path); };
  w.report_failure = [](std::string text, bool permission) {
    commands::report_failure(std::move(text), permission ? commands::Permission::Missing : commands::Permission::Other);
  };
  w.open_player = [](const std::filesystem::path& path, std::function<void()> opened) {
    player::after_saved(path, opened);
  };
  // Uploads of recordings and the usage counts join here when their parts arrive.
  w.load_settings = [] { return settings::load(); };
  return w;
}

commands::StartWorld real_start_world() {
  commands::StartWorld s;
  s.start_engine = [](const record::RecordingOptions& options) { return platform::start_recording(options); };
  s.displays = []() -> std::expected<std::vector<capture::DisplayInfo>, std::string> {
    // Looked up at each call, not when the table is built, so the capture world must be set by the
    // time a recording starts; setup does that before install_recording().
    auto screen = commands::capture_world().screen;
    if (!screen) return std::unexpected(std::string("no screen to record"));
    auto listed = screen->displays();
    if (!listed) return std::unexpected(capture::error_text(listed.error()));
    return *listed;
  };
  s.count = [](std::uint32_t seconds, const capture::DisplayInfo& display) {
    return commands::count(seconds, true, display);
  };
  s.open_border = [](const capture::DisplayInfo& display, const capture::Rect& area, bool counting) {
    // A border that fails to open is logged and the caller is not told, so it cannot stop the
    // recording. The bar below differs: its result goes back to the caller.
    if (auto opened = border::open(display, area, counting); !opened) {
      diag::log(fmt::format(
          "{}: {}", counting ? "recording border failed to open for the countdown" : "recording border failed to open",
          opened.error()));
    }
  };
  s.open_bar = [](const capture::DisplayInfo& display, const capture::Rect& area) {
    return recorder_bar::open(display, area);
  };
  s.microphone_ids = [] {
    std::vector<std::string> ids;
    for (const auto& d : audio::inputs().devices) ids.push_back(d.id);
    return ids;
  };
  // The sound server asks nobody: the microphone is allowed whenever a server answers.
  s.microphone_access = [] { return audio::inputs().access; };
  s.ask_microphone = [] { return true; };
  s.ask = [](dialogs::Dialog dialog) { return dialogs::ask(std::move(dialog)); };
  s.open_microphone_settings = []() -> std::expected<void, std::string> {
    // Fails on every call, so the caller gets a text to show instead of a settings page.
    return std::unexpected(std::string("there is no microphone privacy setting on this system"));
  };
  s.capture_dir = []() -> std::expected<std::filesystem::path, std::string> {
    auto dir = output::capture_dir();
    // The callers of this table expect a plain string, so the error is flattened to its text here.
    if (!dir) return std::unexpected(dir.error().chain());
    return *dir;
  };
  s.can_save_to = [](const std::filesystem::path& folder) { return output::can_save_to(folder); };
  s.now_stem = [] {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // Local time with dots between hours, minutes and seconds, as in "Kinbolt 2030-01-31
    // 14.05.09". It is exact to the second only, so two calls within one second give the same
    // stem.
    return fmt::format("Kinbolt {:%Y-%m-%d %H.%M.%S}", local);
  };
  return s;
}

}  // namespace

// The shared state is registered before the tables that work on it are put in place. Setup calls
// this before it gives the quit step its hook, which waits on the same recorder.
void install_recording() {
  commands::manage_recorder();
  border::manage_state();
  commands::set_recording_world(real_recording_world());
  commands::set_start_world(real_start_world());
}

}  // namespace setup
