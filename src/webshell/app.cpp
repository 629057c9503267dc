#include "webshell/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>

#include "platform/alert.hpp"
#include "shell/diag.hpp"
#include "util/main_thread.hpp"
#include "webshell/test_control.hpp"

namespace webshell {
namespace {
struct AppState {
  GtkApplication* app = nullptr;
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
    return;
  }
  if (g_state->events.second_instance) g_state->events.second_instance();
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
    g_application_quit(G_APPLICATION(g_state->app));
    // An alert runs its own loop, which the application's quit does not end.
    platform::end_alerts();
  });
}

void request_restart() {
  main_thread::post([] {
    if (g_state == nullptr || g_state->app == nullptr) return;
    g_state->restart = true;
    g_application_quit(G_APPLICATION(g_state->app));
  });
}

bool restart_requested() { return g_state != nullptr && g_state->restart.load(); }

int run_app(const app::AppContext& context, RunEvents events) {
  static AppState state;
  g_state = &state;
  state.events = std::move(events);
  state.context = &context;
  state.app = gtk_application_new(context.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(state.app, "activate", G_CALLBACK(on_activate), nullptr);
  // A menu-bar application: no window keeps it alive, the hold does.
  g_signal_connect(state.app, "startup", G_CALLBACK(+[](GApplication* a, gpointer) { g_application_hold(a); }),
                   nullptr);
  g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
  g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_quit_signal, nullptr);

  char arg0[] = "kinbolt";
  char* argv[] = {arg0, nullptr};
  int status = g_application_run(G_APPLICATION(state.app), 1, argv);
  bool primary = state.set_up;
  main_thread::set_accepting(false);
  if (primary && state.events.final_exit) state.events.final_exit();
  g_object_unref(state.app);
  state.app = nullptr;
  return status != 0 ? status : state.exit_code;
}

}  // namespace webshell
