#include "lib/setup.hpp"

#include <sys/utsname.h>

#include <memory>

#include "app_config.hpp"
#include "capture/card.hpp"
#include "capture/output.hpp"
#include "capture/overlay.hpp"
#include "capture/preview.hpp"
#include "capture/session.hpp"
#include "capture/state.hpp"
#include "commands/capture_road.hpp"
#include "commands/recording_stop.hpp"
#include "commands/upload_state.hpp"
#include "diag/diag.hpp"
#include "editor/editor.hpp"
#include "lib/recording_world.hpp"
#include "library/library.hpp"
#include "ocr/ocr.hpp"
#include "platform/gtk/clipboard.hpp"
#include "platform/opener.hpp"
#include "platform/overlay_native.hpp"
#include "platform/tesseract/reader.hpp"
#include "platform/tray_indicator.hpp"
#include "platform/x11/capture.hpp"
#include "player/player.hpp"
#include "record/faststart.hpp"
#include "record/work_files.hpp"
#include "settings/store.hpp"
#include "shell/actions.hpp"
#include "shell/activation.hpp"
#include "shell/dialogs.hpp"
#include "shell/hotkeys.hpp"
#include "shell/hud_window.hpp"
#include "shell/quit.hpp"
#include "shell/tray.hpp"
#include "shell/welcome.hpp"
#include "shell/window_capture.hpp"
#include "util/folders.hpp"
#include "util/main_thread.hpp"
#include "util/pools.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"
#include "webshell/windows.hpp"

namespace setup {

std::string start_line() {
  struct utsname u {};
  std::string system = ::uname(&u) == 0 ? std::string("Linux ") + u.release : std::string("Linux");
  return "kinbolt " + std::string(app_config::VERSION) + " starting on " + system;
}

void notify(dialogs::Dialog dialog, std::function<void(std::size_t)> then) {
  diag::log("notice: " + dialog.title + ": " + dialog.text);
  dialogs::show(std::move(dialog), std::move(then));
}

dialogs::Dialog settings_unreadable_notice() {
  dialogs::Dialog d;
  d.tone = dialogs::Tone::Info;
  d.icon = "sliders";
  d.title = "Kinbolt is using its default settings";
  d.text = "Your settings couldn’t be read, so Kinbolt started with the defaults. The old file is kept as it was.";
  d.buttons = {{"Show the file", dialogs::Look::Plain}, {"OK", dialogs::Look::Primary}};
  d.cancel = 1;
  d.default_button = 1;
  return d;
}

dialogs::Dialog standard_shortcuts_notice() {
  return dialogs::Dialog::notice(dialogs::Tone::Info, "keyboard", "Kinbolt is using its standard shortcuts",
                                 "Your saved shortcuts couldn’t be used, so Kinbolt went back to the standard ones.");
}

dialogs::Dialog shortcuts_taken_notice(std::string text) {
  dialogs::Dialog d;
  d.tone = dialogs::Tone::Warning;
  d.icon = "keyboard";
  d.title = "Some Kinbolt shortcuts are taken";
  d.text = std::move(text);
  d.buttons = {{"Later", dialogs::Look::Plain}, {"Open Settings", dialogs::Look::Primary}};
  d.cancel = 0;
  d.default_button = 1;
  return d;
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
  leaving_.finish_pool_work();
  leaving_.clear_drag_files();
  leaving_.flush_words();
  diag::note_clean_exit();
}

namespace {

commands::CaptureWorld real_capture_world();

std::expected<void, std::string> setup_step() {
  // The capture session's shared state and the clipboard's writer, before anything captures.
  capture::manage_state();
  history::manage_state();
  commands::manage_upload_state();
  // The library asks its neighbours before a delete: a capture shown in the editor stays, and the
  // player lets go of a file it shows.
  history::set_neighbours(history::Neighbours{[] {
                                                auto shown = editor::states().capture.current();
                                                return shown ? shown->path : std::nullopt;
                                              },
                                              [](const std::filesystem::path& path) { return player::showing(path); },
                                              {}});
  editor::manage();
  output::set_clipboard_writer(platform::gtk::clipboard_writer());
  ocr::set_recognizer(ocr::tesseract::make_recognizer());
  // Our small windows (the card, pins, the countdown) stay out of still captures.
  window_capture::bridge_to_capture();
  // Publishing the first capture of the run rebuilds the tray menu; an opened picture puts the
  // card away.
  preview::set_hooks(
      preview::Hooks{[] { tray::refresh_tray(); }, [] { (void)main_thread::post([] { preview::close(); }); }});

  // A tray application: no task-bar entry until an ordinary window shows.
  activation::request(activation::Policy::Accessory);
  // Windows whose page stopped answering are noticed and closed.
  hud_window::watch_for_dead_windows();
  // The capture road's platform pieces.
  commands::set_capture_world(real_capture_world());
  // The recorder, its border and bar, and the stop a quit waits for.
  install_recording();
  quit::update_neighbours([](quit::Neighbours& n) {
    n.finalize_for_quit = [](std::chrono::seconds wait) {
      auto done = commands::finalize_for_quit(commands::recorder(), wait);
      return quit::Finalized{static_cast<quit::Finalized::Kind>(done.kind), done.error};
    };
  });
  // Settings written by a sandboxed build, taken over when this build has none yet.
  settings::adopt_sandboxed_settings();
  // Reopening the bookmarked captures folder comes with the library.

  // The tray: the only piece whose failure ends the start.
  if (auto made = tray::build_tray(platform::make_indicator_tray()); !made) return made;
  // Once the tray shows: the welcome guide when it is due, then the overlay windows and the card's
  // window, made hidden so that the first capture shows them at once. The first of them loads the
  // web engine, which is kept out of the start for the tray's sake.
  platform::after_tray_registered([] {
    // The running marker, which tells the next start whether this one ended well, is written
    // and synced to disk here rather than before the tray: the sync alone took from a few to
    // hundreds of milliseconds on a busy disk. Usage counting with the report of an unclean end
    // (`previous`) is started by its part here.
    if (auto config = folders::config_dir()) (void)diag::note_start(*config, app_config::VERSION);
    welcome::open_at_launch();
    overlay::prepare_next();
    preview::prepare();
  });

  // The start line.
  diag::log(start_line());
  // The words index and captures held for undo are started by their parts here.
  // Work files a crash or a forced quit left in the captures folder.
  if (auto folder = output::capture_dir()) {
    auto cleaned = record::clean_abandoned_partials(*folder);
    if (cleaned.deleted > 0)
      diag::log("removed " + std::to_string(cleaned.deleted) + " abandoned partial recording(s)");
  }
  // Leaving in a hurry cuts the recording's slow rewrite short.
  quit::update_neighbours([](quit::Neighbours& n) { n.hurry_saving = [] { record::faststart::HURRY = true; }; });
  // Unsaved marks in the editor hold the quit until the user answers.
  quit::update_neighbours([](quit::Neighbours& n) { n.editor_dirty = [] { return editor::states().dirty.load(); }; });
  // A running upload holds the quit too.
  quit::update_neighbours([](quit::Neighbours& n) {
    n.uploads_running = [] { return static_cast<std::size_t>(registry::get<commands::UploadsInFlight>().all.load()); };
  });
  // The text reader, warmed on a picture of its own so the first text capture is quick.
  ocr::start_warm_up();
  // Captures deleted in an earlier run and still held for undo go to the Trash.
  history::trash_leftovers();
  // Drag-out copies left by the last run.
  output::clear_drag_files();
  // The update checker is started by its part here.

  // An unreadable settings file, the global shortcuts, and what the user must know
  // about them.
  if (auto unreadable = settings::unreadable_file()) {
    notify(settings_unreadable_notice(), [path = *unreadable](std::size_t answer) {
      if (answer == 0) (void)platform::make_gio_opener()->reveal(path);
    });
  }
  auto& shortcuts = hotkeys::state();
  auto refused = hotkeys::register_at_launch(shortcuts, settings::load().hotkeys);
  if (hotkeys::using_defaults(shortcuts)) notify(standard_shortcuts_notice(), [](std::size_t) {});
  if (auto text = hotkeys::launch_notice(refused)) {
    notify(shortcuts_taken_notice(*text), [](std::size_t answer) {
      if (answer != 1) return;
      (void)main_thread::post([] {
        if (auto opened = actions::open_settings("shortcuts"); !opened) {
          diag::log("could not open settings: " + opened.error());
        }
      });
    });
  }
  return {};
}

commands::CaptureWorld real_capture_world() {
  commands::CaptureWorld w;
  w.screen = std::make_shared<capture::x11::X11Capture>();
  w.post_main = [](std::function<void()> task) { (void)main_thread::post(std::move(task)); };
  w.open_overlays = [](const std::vector<capture::DisplayInfo>& displays, std::uint64_t generation) {
    return overlay::open(displays, generation);
  };
  w.close_overlays_for = [](std::uint64_t generation) { overlay::close_for(generation); };
  w.show_dialog = [](dialogs::Dialog dialog, std::function<void(std::size_t)> then) {
    dialogs::show(std::move(dialog), std::move(then));
  };
  w.open_url = [](const std::string&) {
    // Screen capture on X11 needs no permission, so there is no settings page to send people to.
    diag::log("there is no screen-recording setting to open on this system");
  };
  w.emit_all = [](std::string_view event, const nlohmann::json& payload) {
    webshell::windows::emit_all(event, payload);
  };
  w.emit_to = [](std::string_view label, std::string_view event, const nlohmann::json& payload) {
    webshell::windows::emit_to(label, event, payload);
  };
  // The shutter plays beside the rest of the capture: the sound server's answer does not hold
  // up the capture's result.
  w.play_capture_sound = [] {
    pools::submit(pools::Pool::Blocking, [] { platform::play_event_sound("camera-shutter"); });
  };
  w.open_card = [] { return preview::open(); };
  w.close_card = [] { preview::close(); };
  w.open_editor = [] { return editor::open(editor::Source{editor::Source::Kind::Capture, {}}); };
  w.refresh_editor = [] { editor::refresh_if_idle(); };
  w.prepare_editor = [](std::shared_ptr<const capture::Frame> picture) { editor::prepare(std::move(picture)); };
  w.drop_prepared_editor = [] { editor::unprepare(); };
  w.prepare_editor_ahead = [](const std::optional<capture::Rect>& area) { editor::prepare_ahead(area); };
  w.welcome_tell = [](std::string_view status) { welcome::tell(status); };
  return w;
}

Leaving process_leaving() {
  Leaving leaving;
  leaving.recording_settled = [] { return quit::RECORDING_SETTLED.load(); };
  leaving.hurry = [] { record::faststart::HURRY = true; };
  leaving.recording_active = [] { return actions::is_recording(); };
  leaving.finalize_for_quit = [](std::chrono::seconds wait) {
    (void)commands::finalize_for_quit(commands::recorder(), wait);
  };
  leaving.off_main_thread = [](std::function<void()> job) { threads::spawn_detached("exit wait", std::move(job)); };
  leaving.request_exit = [](int code) { webshell::request_exit(code); };
  leaving.set_leaving = [] { welcome::LEAVING = true; };
  leaving.finish_pool_work = [] {
    // The loop has stopped, so a main-thread job a worker waits for would never run: what is
    // still posted is dropped meanwhile, which answers its waiter with an error at once (a
    // capture being saved then still gets its file, only not the clipboard). A window made in
    // advance that waits for its capture's frame waits no more.
    registry::get<session::Session>().end_waits();
    if (!pools::drain_for_exit(POOL_EXIT_WAIT, main_thread::drop_posted)) {
      diag::log("leaving with work still running on the worker pools");
    }
  };
  leaving.clear_drag_files = [] {
    // The picture on the clipboard outlives us only if a clipboard manager takes it now.
    platform::gtk::store_clipboard();
    output::clear_drag_files();
  };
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
      // The picture on the clipboard goes to a clipboard manager before we do (with the drag
      // files, once work in flight has ended).
      [handler] { handler->final_exit(); },
  };
}

}  // namespace setup
