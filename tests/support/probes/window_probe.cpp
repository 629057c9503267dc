// The real web shell with the dialogs, the window helpers and the leaving guards, driven line by
// line on standard input by the end-to-end tests of those parts (the tray and start-up that
// reach them in the application are other parts). Each command answers one line on standard
// output. Commands:
//   notice <title>             a one-button notice on a thread of its own; "answer <title> <i>" later
//   question <title>           Cancel (primary), Later (plain, default), Delete (danger)
//   choice <title>             Keep (primary), Discard (danger, default), Later (plain)
//   window <label> <page> <x> <y> <w> <h>   a shown popup web window; its web view's presses
//                              print "press <label>"
//   shape <label> <json>       show_only with the rectangles; prints "xid <id>"
//   close-released <label>     prints "closed <label> <monotonic ms>" when it is destroyed
//   url <label> | visible <label> | active <label> | loaded <label>
//   hide <label> | geometry <label> ("x y w h")
//   settings                   opens the settings window as the tray does (its page shows it)
//   quit-with-settings         marks the settings unsaved, then the tray's Quit
//   pid                        the process id
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "lib/app_context.hpp"
#include "platform/window_look.hpp"
#include "shell/settings_window.hpp"
#include "diag/diag.hpp"
#include "shell/dialogs.hpp"
#include "shell/hud_window.hpp"
#include "shell/quit.hpp"
#include "util/main_thread.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"
#include "webshell/app.hpp"
#include "webshell/native.hpp"
#include "webshell/windows.hpp"

namespace {

std::mutex g_out;

void say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

long long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

dialogs::Dialog three(const std::string& title, std::vector<dialogs::Button> buttons, std::size_t cancel,
                      std::size_t def) {
  dialogs::Dialog d;
  d.tone = dialogs::Tone::Warning;
  d.icon = "warning";
  d.title = title;
  d.text = "Something to decide.";
  d.list = {"One line", "Another line"};
  d.facts = {{"Saved", "in Pictures", true}, {"Sent", "nowhere", false}};
  d.more = dialogs::More{"Learn more", "https://example.invalid/help", "example.invalid"};
  d.buttons = std::move(buttons);
  d.cancel = cancel;
  d.default_button = def;
  return d;
}

void answer_later(dialogs::Dialog d) {
  std::string title = d.title;
  dialogs::show(std::move(d), [title](std::size_t i) { say("answer " + title + " " + std::to_string(i)); });
}

void run_command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, label;
  in >> cmd;
  using dialogs::Look;
  if (cmd == "notice") {
    std::string title;
    std::getline(in >> std::ws, title);
    answer_later(dialogs::Dialog::notice(dialogs::Tone::Info, "info", title, "Text of " + title));
    say("ok");
  } else if (cmd == "question") {
    std::string title;
    std::getline(in >> std::ws, title);
    answer_later(three(title, {{"Cancel", Look::Primary}, {"Later", Look::Plain}, {"Delete", Look::Danger}}, 0, 1));
    say("ok");
  } else if (cmd == "choice") {
    std::string title;
    std::getline(in >> std::ws, title);
    answer_later(three(title, {{"Keep", Look::Primary}, {"Discard", Look::Danger}, {"Later", Look::Plain}}, 0, 1));
    say("ok");
  } else if (cmd == "window") {
    std::string page;
    int x = 0, y = 0, w = 100, h = 100;
    in >> label >> page >> x >> y >> w >> h;
    auto opened = main_thread::call([&] {
      webshell::windows::Options o;
      o.kind = webshell::windows::Kind::Popup;
      o.x = x;
      o.y = y;
      o.width = w;
      o.height = h;
      o.visibility = webshell::windows::Visibility::Shown;
      o.taskbar = webshell::windows::Taskbar::Skip;
      o.title = "Probe " + label;
      auto done = webshell::windows::open(label, page, o);
      if (done) {
        auto* copy = new std::string(label);
        g_signal_connect_data(
            webshell::native::web_view(label), "button-press-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
              say("press " + *static_cast<std::string*>(data));
              return FALSE;
            }),
            copy, [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, G_CONNECT_DEFAULT);
      }
      return done;
    });
    say(opened && *opened ? "ok" : "error");
  } else if (cmd == "shape") {
    std::string json;
    in >> label;
    std::getline(in >> std::ws, json);
    auto rects = hud_window::parse_shown(json);
    if (!rects) return say("error " + rects.error());
    auto xid = main_thread::call([&] {
      auto native = platform::native_window(label);
      if (!native) return std::uint64_t{0};
      hud_window::show_only(label, *rects);
      return platform::x_window(*native);
    });
    say("xid " + std::to_string(xid.value_or(0)));
  } else if (cmd == "close-released") {
    in >> label;
    (void)main_thread::call([&] {
      auto native = platform::native_window(label);
      if (!native) return say("error no window");
      platform::on_destroyed(*native, [label] { say("closed " + label + " " + std::to_string(monotonic_ms())); });
      hud_window::close_released(label);
      say("ok");
    });
  } else if (cmd == "loaded") {
    in >> label;
    auto text = main_thread::call([&]() -> std::string {
      WebKitWebView* view = webshell::native::web_view(label);
      if (view == nullptr) return "none";
      return webkit_web_view_is_loading(view) ? "no" : "yes";
    });
    say(text.value_or("error"));
  } else if (cmd == "url" || cmd == "visible" || cmd == "active") {
    in >> label;
    auto text = main_thread::call([&]() -> std::string {
      if (!webshell::windows::exists(label)) return "none";
      if (cmd == "url") return webshell::windows::url(label).value_or("?");
      if (cmd == "visible") return webshell::windows::is_visible(label).value_or(false) ? "yes" : "no";
      GtkWindow* w = webshell::native::window(label);
      return w != nullptr && gtk_window_is_active(w) ? "yes" : "no";
    });
    say(text.value_or("error"));
  } else if (cmd == "settings") {
    auto opened = main_thread::call([] { return settings::open_window_at(std::nullopt); });
    if (!opened) return say("error " + opened.error());
    say(*opened ? "ok" : "error " + opened->error());
  } else if (cmd == "quit-with-settings") {
    registry::get<quit::SettingsDirty>().dirty = true;
    quit::quit_from_menu();
    say("ok");
  } else if (cmd == "geometry") {
    in >> label;
    auto text = main_thread::call([&]() -> std::string {
      auto g = webshell::windows::geometry(label);
      if (!g) return "none";
      return std::to_string(g->x) + " " + std::to_string(g->y) + " " + std::to_string(g->width) + " " +
             std::to_string(g->height);
    });
    say(text.value_or("error"));
  } else if (cmd == "hide") {
    in >> label;
    auto hidden = main_thread::call([&] { return webshell::windows::hide(label); });
    say(hidden && *hidden ? "ok" : "error");
  } else if (cmd == "pid") {
    say(std::to_string(::getpid()));
  } else {
    say("error unknown command");
  }
}

}  // namespace

int main() {
  threads::name_main_thread();
  diag::watch_for_panics();
  main_thread::mark_current();
  registry::manage<quit::SettingsDirty>();
  auto context = app::build_context(webshell::builtin_assets());
  webshell::RunEvents events;
  events.setup = []() -> std::expected<void, std::string> {
    hud_window::watch_for_dead_windows();
    threads::spawn_detached("probe input", [] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty()) run_command(line);
      }
      webshell::request_exit(0);
    });
    diag::log("window probe ready");
    return {};
  };
  events.exit_requested = [](std::optional<int> code) { return code.has_value(); };
  return webshell::run_app(context, std::move(events));
}
