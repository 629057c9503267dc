#include "webshell/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <string>

#include "diag/diag.hpp"
#include "platform/alert.hpp"
#include "util/main_thread.hpp"
#include "webshell/test_control.hpp"
#include "webshell/view_internal.hpp"

namespace webshell {
namespace {
struct AppState {
  GApplication* app = nullptr;
  RunEvents events;
  const app::AppContext* context = nullptr;
  bool set_up = false;
  int exit_code = 0;
  std::atomic<bool> restart{false};
};
AppState* g_state = nullptr;

void on_activate(GApplication*, gpointer) {
  if (!g_state->set_up) {
    g_state->set_up = true;
#ifdef KINBOLT_TESTING
    test_control::start();
#endif
    if (auto done = g_state->events.setup(); !done) {
      diag::write_panic("setup failed: " + done.error(), std::nullopt);
      std::exit(1);
    }
    // The launcher's busy pointer stops: we are up, though no window shows.
    gdk_notify_startup_complete();
    return;
  }
  if (g_state->events.second_instance) g_state->events.second_instance();
}

// Every ordinary window carries the application's icon (the task bar and window switcher show it).
void set_default_icon(const app::WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

gboolean on_quit_signal(gpointer) {
  request_exit(0);
  return G_SOURCE_CONTINUE;
}
}  // namespace

const app::AppContext& context() { return *g_state->context; }

void request_exit(int code) {
  main_thread::post([code] {
    if (g_state == nullptr || g_state->app == nullptr) return;
    if (g_state->events.exit_requested && !g_state->events.exit_requested(code)) return;
    g_state->exit_code = code;
    g_application_quit(g_state->app);
    // An alert runs its own loop, which the application's quit does not end.
    platform::end_alerts();
  });
}

void request_restart() {
  main_thread::post([] {
    if (g_state == nullptr || g_state->app == nullptr) return;
    g_state->restart = true;
    g_application_quit(g_state->app);
  });
}

bool restart_requested() { return g_state != nullptr && g_state->restart.load(); }

int run_app(const app::AppContext& context, RunEvents events) {
  internal::choose_compositing();
  static AppState state;
  g_state = &state;
  state.events = std::move(events);
  state.context = &context;
  // Without a display nothing can be built: say so in the log and on the error stream, rather
  // than leave only the toolkit's own warning.
  if (g_get_prgname() == nullptr) g_set_prgname("kinbolt");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name() != nullptr ? gdk_get_display_arg_name() : g_getenv("DISPLAY");
    diag::write_panic(std::string("error while building kinbolt: cannot open display ") +
                          (display != nullptr && *display != '\0' ? display : "(none set)"),
                      std::nullopt);
    return 1;
  }
  internal::display_opened();
  set_default_icon(context.icon);
  // The plain application of GIO: one instance on the bus, activation and the hold are all we use.
  // GTK's own application would add, before the tray can start, blocking bus calls for session
  // managers and the desktop portal (which the bus may have to start first), and no window of
  // ours is one of its windows.
  state.app = g_application_new(context.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(state.app, "activate", G_CALLBACK(on_activate), nullptr);
  // A tray application: no window keeps it alive, the hold does.
  g_signal_connect(state.app, "startup", G_CALLBACK(+[](GApplication* a, gpointer) { g_application_hold(a); }),
                   nullptr);
  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_quit_signal, nullptr);

  char arg0[] = "kinbolt";
  char* argv[] = {arg0, nullptr};
  int status = g_application_run(state.app, 1, argv);
  bool primary = state.set_up;
  // A second start hands over to the first and ends: its own launch is over too.
  if (!primary) gdk_notify_startup_complete();
  main_thread::set_accepting(false);
  if (primary && state.events.final_exit) state.events.final_exit();
  g_object_unref(state.app);
  state.app = nullptr;
  return status != 0 ? status : state.exit_code;
}

}  // namespace webshell
