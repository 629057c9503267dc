#include "lib/setup.hpp"

#include <sys/utsname.h>

#include <memory>

#include "app_config.hpp"
#include "capture/output.hpp"
#include "capture/state.hpp"
#include "platform/gtk/clipboard.hpp"
#include "platform/opener.hpp"
#include "platform/tray_indicator.hpp"
#include "settings/store.hpp"
#include "shell/actions.hpp"
#include "shell/activation.hpp"
#include "shell/diag.hpp"
#include "shell/hotkeys.hpp"
#include "shell/hud_window.hpp"
#include "shell/tray.hpp"
#include "util/folders.hpp"
#include "util/main_thread.hpp"
#include "util/threads.hpp"

namespace setup {

std::string start_line() {
  struct utsname u{};
  std::string system = ::uname(&u) == 0 ? std::string("Linux ") + u.release : std::string("Linux");
  return "kinbolt " + std::string(app_config::VERSION) + " starting on " + system;
}

void notify(const Notice& notice) {
  diag::log("notice: " + notice.title + ": " + notice.text);
  // The dialog window shows it and answers `on_answer` once it is built; until then the log
  // line is what the user gets.
}

Notice settings_unreadable_notice(std::string path) {
  return Notice{"info",
                "sliders",
                "Kinbolt is using its default settings",
                "Your settings couldn’t be read, so Kinbolt started with the defaults. The old file is kept as it was.",
                {"Show the file", "OK"},
                1,
                1,
                [path = std::move(path)](int answer) {
                  if (answer == 0) (void)platform::make_gio_opener()->reveal(path);
                }};
}

Notice standard_shortcuts_notice() {
  return Notice{"info",
                "keyboard",
                "Kinbolt is using its standard shortcuts",
                "Your saved shortcuts couldn’t be used, so Kinbolt went back to the standard ones.",
                {"OK"},
                0,
                0,
                [](int) {}};
}

Notice shortcuts_taken_notice(std::string text) {
  return Notice{"warning", "keyboard", "Some Kinbolt shortcuts are taken", std::move(text), {"Later", "Open Settings"},
                0,         1,          [](int answer) {
                  if (answer == 1) {
                    (void)main_thread::post([] { (void)actions::open_settings("shortcuts"); });
                  }
                }};
}

bool ExitHandler::exit_requested(std::optional<int> code) {
  if (!code) return false;
  leaving_.set_leaving();
  if (!leaving_.recording_settled() && !recording_finished_.load()) {
    leaving_.hurry();
    if (leaving_.recording_active()) {
      if (!finishing_recording_.exchange(true)) {
        int exit_code = *code;
        leaving_.off_main_thread([this, exit_code] {
          leaving_.finalize_for_quit(RECORDING_EXIT_WAIT);
          recording_finished_ = true;
          leaving_.request_exit(exit_code);
        });
      }
      return false;
    }
  }
  if (leaving_.install_waiting()) {
    leaving_.install_then_exit(*code);
    return false;
  }
  return true;
}

void ExitHandler::final_exit() {
  leaving_.set_leaving();
  platform::gtk::store_clipboard();
  output::clear_drag_files();
  leaving_.clear_drag_files();
  leaving_.flush_words();
  diag::note_clean_exit();
}

namespace {

std::expected<void, std::string> setup_step() {
  // 1. No Dock, no menu bar of our own.
  activation::request(activation::Policy::Accessory);
  // 2. The dead-window watcher.
  hud_window::watch_for_dead_windows();
  // 3. A sandboxed build's settings, when this build has none yet.
  settings::adopt_sandboxed_settings();
  // 4. Reopening the bookmarked captures folder comes with the library.

  // 5. The tray: the only step whose failure ends the start.
  if (auto made = tray::build_tray(platform::make_indicator_tray()); !made) return made;

  // 6–7. The start line and the running marker.
  diag::log(start_line());
  std::optional<diag::Running> previous;
  if (auto config = folders::config_dir()) previous = diag::note_start(*config, app_config::VERSION);
  capture::manage_state();
  output::set_clipboard_writer(platform::gtk::clipboard_writer());
  output::clear_drag_files();
  // 8–16. Usage counting with the report of an unclean end (`previous`), the text-reader
  // warm-up, the words index, abandoned partial recordings, captures held for undo, drag-out
  // copies, the welcome guide and the update checker are started by their parts here.
  (void)previous;

  // 17–20. An unreadable settings file, the global shortcuts, and what the user must know
  // about them.
  if (auto unreadable = settings::unreadable_file()) notify(settings_unreadable_notice(unreadable->string()));
  auto& shortcuts = hotkeys::state();
  auto refused = hotkeys::register_at_launch(shortcuts, settings::load().hotkeys);
  if (hotkeys::using_defaults(shortcuts)) notify(standard_shortcuts_notice());
  if (auto text = hotkeys::launch_notice(refused)) notify(shortcuts_taken_notice(*text));
  return {};
}

Leaving process_leaving() {
  Leaving leaving;
  leaving.recording_active = [] { return actions::is_recording(); };
  leaving.off_main_thread = [](std::function<void()> job) { threads::spawn_detached("exit wait", std::move(job)); };
  leaving.request_exit = [](int code) { webshell::request_exit(code); };
  return leaving;
}

}  // namespace

webshell::RunEvents run_events() {
  auto handler = std::make_shared<ExitHandler>(process_leaving());
  return webshell::RunEvents{
      setup_step,
      [] {
        diag::log("second instance launched — focusing settings instead");
        (void)actions::open_settings(std::nullopt);
      },
      [handler](std::optional<int> code) { return handler->exit_requested(code); },
      [handler] { handler->final_exit(); },
  };
}

}  // namespace setup
