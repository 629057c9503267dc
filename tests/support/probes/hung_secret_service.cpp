// Stands in for a keyring that hangs: owns org.freedesktop.secrets on the session bus and
// drops every method call it receives, so callers wait for their own time-out. Prints "ready"
// once the name is owned.
#include <gio/gio.h>

#include <cstdio>

namespace {
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}
}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* c, const gchar*, gpointer) {
        g_dbus_connection_add_filter(c, drop_calls, nullptr, nullptr);
        std::puts("ready");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fputs("could not own org.freedesktop.secrets\n", stderr);
        std::_Exit(1);
      },
      nullptr, nullptr);
  g_main_loop_run(loop);
  return 0;
}
