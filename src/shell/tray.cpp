/*
 * Builds the tray's menu, icon and title from the state of the application and passes menu clicks
 * to the matching action. build_tray comes first: until it has stored the host, changes to the
 * menu, icon or title find g_host null and do nothing. The host is called on the main thread,
 * whichever thread asks. During a recording a clock thread writes the elapsed time as the title,
 * and RECORDING_CLOCK tells it when to end. The ids given in menu_for are the strings
 * on_menu_event compares, so the two must change together.
 */
#include "shell/tray.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "diag/diag.hpp"
#include "shell/actions.hpp"
#include "shell/dialogs.hpp"
#include "util/main_thread.hpp"
#include "util/threads.hpp"

namespace tray {
namespace {

// Tray "main": set by the setup step, used on the main thread, and never removed (not even at
// exit, when the toolkit is already gone).
TrayHost* g_host = nullptr;
// The picture the icon shows now (main thread).
TrayIconKind g_kind = TrayIconKind::Idle;

MenuEntry item(std::string id, std::string text, std::string picture,
               std::optional<std::string_view> accelerator = std::nullopt) {
  MenuEntry e;
  e.id = std::move(id);
  e.text = std::move(text);
  e.picture = std::move(picture);
  if (accelerator) {
    // A text the menu cannot read shows no key equivalent.
    if (auto s = hotkeys::parse(*accelerator)) e.shortcut = *s;
  }
  return e;
}

MenuEntry separator() {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Separator;
  return e;
}

void on_main(const std::function<void(TrayHost&)>& fn) {
  (void)main_thread::call([&] {
    if (g_host) fn(*g_host);
  });
}

}  // namespace

// Depends on `in` alone. The record entry keeps its id under both texts, so one action serves
// starting and stopping.
Menu menu_for(const MenuInputs& in) {
  const auto& keys = in.shortcuts;
  auto capture = item("capture", "Capture Area", "area", keys.capture_area);
  auto fullscreen = item("fullscreen", "Capture Full Screen", "fullscreen", keys.capture_fullscreen);
  auto text = item("text", "Capture Text (OCR)", "text", keys.capture_text);
  auto delayed = item("delayed", "After a Delay…", "delay", keys.capture_delayed);
  auto previous = item("previous", "Repeat Last Area", "repeat", keys.capture_previous);
  auto pin = item("pin_last", "Pin Last Capture", "pin");
  pin.enabled = in.has_last_capture;
  MenuEntry more;
  more.kind = MenuEntry::Kind::Submenu;
  more.text = "More";
  more.children = {delayed, previous, pin};
  auto record = in.recording ? item("record", "Stop Recording", "stop", keys.record_area)
                             : item("record", "Record Area", "record", keys.record_area);

  Menu menu = {capture,
               fullscreen,
               text,
               more,
               separator(),
               record,
               separator(),
               item("history", "Recent Captures…", "recent"),
               item("editor", "Open Editor", "edit"),
               item("folder", "Open Captures Folder", "folder"),
               separator(),
               item("report", "Send Feedback…", "report"),
               item("settings", "Settings…", "settings", "CmdOrCtrl+,"),
               item("quit", "Quit Kinbolt", "quit", "CmdOrCtrl+Q")};

  // An empty `paused` leaves the entry out; otherwise its value picks the text, true giving
  // "Resume Recording".
  if (in.paused) {
    auto pause = *in.paused ? item("pause_recording", "Resume Recording", "resume")
                            : item("pause_recording", "Pause Recording", "pause");
    // In the list above "record" has index 5, so the loop also arrives at 6; the search keeps the
    // two entries together if the list changes.
    std::size_t at = 6;
    for (std::size_t i = 0; i < menu.size(); ++i) {
      if (menu[i].id == "record") {
        at = i + 1;
        break;
      }
    }
    menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(at), pause);
  }
  if (in.update_offered) {
    // Just before "Send Feedback…".
    menu.insert(menu.end() - 3, item("update", "Update Available…", "update"));
  }
  return menu;
}

std::expected<Menu, std::string> build_menu() {
  MenuInputs in;
  in.shortcuts = hotkeys::saved_section();
  in.has_last_capture = actions::has_last_capture();
  in.recording = actions::is_recording();
  in.paused = actions::recording_paused();
  in.update_offered = actions::update_offered();
  return menu_for(in);
}

// Ownership moves to g_host only once create has succeeded. After an earlier failure `host` still
// owns the object and frees it on return, with g_host unchanged.
std::expected<void, std::string> build_tray(std::unique_ptr<TrayHost> host) {
  auto menu = build_menu();
  if (!menu) return std::unexpected(menu.error());
  auto built = main_thread::call([&]() -> std::expected<void, std::string> {
    auto icon = tray_image(TrayIconKind::Idle, host->dark());
    if (auto made = host->create(icon, *menu); !made) return made;
    g_host = host.release();
    return {};
  });
  if (!built) return std::unexpected(built.error());
  return *built;
}

void refresh_tray() {
  (void)main_thread::call([] {
    if (!g_host) return;
    auto menu = build_menu();
    if (!menu) {
      diag::log("could not rebuild the tray menu: " + menu.error());
      return;
    }
    (void)g_host->set_menu(*menu);
  });
}

void set_tray_icon(TrayIconKind kind) {
  on_main([kind](TrayHost& host) {
    // Remembered so that refresh_tray_icon can draw the same picture again with the current dark()
    // value.
    g_kind = kind;
    host.set_icon(tray_image(kind, host.dark()));
  });
}

void refresh_tray_icon() { set_tray_icon(g_kind); }

// Posts without waiting for the result, so the title is moved into the task, which may run after
// the caller has returned.
void set_tray_title(std::optional<std::string> title, bool tinted) {
  (void)main_thread::post([title = std::move(title), tinted] {
    if (g_host) g_host->set_title(title, tinted);
  });
}

// Each start and each stop raises RECORDING_CLOCK, so a clock thread of an earlier recording finds
// a number that is not its own and ends. The menu is rebuilt last, as its record and pause entries
// depend on the recording.
void update_tray_for_recording(bool recording) {
  if (recording) {
    set_tray_icon(TrayIconKind::Recording);
    // fetch_add gives the value before the addition, hence the + 1: from 4 the counter goes to 5
    // and the new clock gets 5.
    start_recording_clock(RECORDING_CLOCK.fetch_add(1) + 1);
  } else {
    set_tray_icon(TrayIconKind::Idle);
    RECORDING_CLOCK.fetch_add(1);
    set_tray_title(std::nullopt, false);
  }
  refresh_tray();
}

// Drops fractions and shows hours from 3600 on: 75.9 gives "1:15"; 3725 gives h = 1, m = 62 % 60 =
// 2 and r = 5, so "1:02:05".
std::string clock_text(double elapsed_s) {
  std::uint64_t s = 0;
  // Converting NaN or a value outside the range of std::uint64_t is undefined behaviour, so both
  // ends are settled before the cast. As a double the upper limit is 2^64, one past the largest
  // integer, hence >=.
  if (std::isnan(elapsed_s) || elapsed_s <= 0) {
    s = 0;
  } else if (elapsed_s >= 18446744073709551615.0) {
    s = std::numeric_limits<std::uint64_t>::max();
  } else {
    s = static_cast<std::uint64_t>(elapsed_s);
  }
  std::uint64_t h = s / 3600, m = s / 60 % 60, r = s % 60;
  if (s < 3600) return fmt::format("{}:{:02}", m, r);
  return fmt::format("{}:{:02}:{:02}", h, m, r);
}

// Ends when the generation changes or no recording is active. The test comes between sleeps, so an
// outdated clock can take about half a second to notice. The title is tinted while recording and
// plain while paused.
void start_recording_clock(std::uint64_t generation) {
  try {
    threads::spawn_detached("tray clock", [generation] {
      while (RECORDING_CLOCK.load() == generation) {
        auto reading = actions::active_recording();
        if (!reading) return;
        set_tray_title(clock_text(reading->elapsed_s), !reading->paused);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
  } catch (const std::system_error&) {
    diag::panic("failed to spawn thread");
  }
}

void tray_failed(const std::string& title, const std::string& text) {
  diag::log("notice: " + title + ": " + text);
  dialogs::show(dialogs::Dialog::notice(dialogs::Tone::Error, "error", title, text), [](std::size_t) {});
}

// An id that matches no branch does nothing.
void on_menu_event(std::string_view id) {
  // Each action starts its own work; a failure is logged and, where the user asked for a
  // window, shown.
  auto failed = [](std::expected<void, std::string> done, const char* log_text, const char* title) {
    if (done) return;
    diag::log(log_text + done.error());
    // A null title means the failure is only logged, as for recent captures, the report window and
    // settings.
    if (title != nullptr) tray_failed(title, done.error());
  };
  if (id == "capture") {
    actions::run_shortcut("capture_area");
  } else if (id == "fullscreen") {
    actions::run_shortcut("capture_fullscreen");
  } else if (id == "text") {
    actions::run_shortcut("capture_text");
  } else if (id == "delayed") {
    actions::run_shortcut("capture_delayed");
  } else if (id == "previous") {
    actions::run_shortcut("capture_previous");
  } else if (id == "record") {
    actions::run_shortcut("record_area");
  } else if (id == "pin_last") {
    failed(actions::pin_last(), "could not pin the last capture: ", "Couldn’t pin the last capture");
  } else if (id == "pause_recording") {
    actions::toggle_pause_from_tray();
  } else if (id == "history") {
    failed(actions::open_history(), "could not open recent captures: ", nullptr);
  } else if (id == "editor") {
    failed(actions::open_editor(), "could not open the editor: ", "Couldn’t open the editor");
  } else if (id == "folder") {
    actions::open_folder();
  } else if (id == "update") {
    actions::open_update();
  } else if (id == "report") {
    failed(actions::open_report(), "could not open the report window: ", nullptr);
  } else if (id == "settings") {
    failed(actions::open_settings(std::nullopt), "could not open settings: ", nullptr);
  } else if (id == "quit") {
    actions::quit_from_menu();
  }
}

}  // namespace tray
