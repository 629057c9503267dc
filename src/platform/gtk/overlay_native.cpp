#include "platform/overlay_native.hpp"

#include <gtk/gtk.h>

#include "util/main_thread.hpp"

namespace platform {

namespace {
GtkWidget* g_grabbed = nullptr;  // main thread only

// A window that goes away takes its grab with it; one that held it before does not matter.
void forget_grab(GtkWidget* widget, gpointer) {
  if (g_grabbed == widget) g_grabbed = nullptr;
}
}  // namespace

std::expected<void, std::string> grab_seat(NativeWindow window) {
  auto* widget = GTK_WIDGET(window.handle);
  if (widget == nullptr) return std::unexpected(std::string("window has no native handle"));
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr || !gtk_widget_get_visible(widget)) return std::unexpected(std::string("the window is not shown"));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  if (g_grabbed != nullptr && g_grabbed != widget) gdk_seat_ungrab(seat);
  GdkGrabStatus status = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr);
  if (status != GDK_GRAB_SUCCESS) {
    g_grabbed = nullptr;
    return std::unexpected("the seat grab failed (status " + std::to_string(static_cast<int>(status)) + ")");
  }
  if (g_grabbed != widget) {
    g_grabbed = widget;
    g_signal_connect(widget, "unmap", G_CALLBACK(forget_grab), nullptr);
  }
  gdk_window_raise(gdk);
  gdk_window_focus(gdk, GDK_CURRENT_TIME);
  return {};
}

bool holds_seat_grab(NativeWindow window) { return window.handle != nullptr && g_grabbed == window.handle; }

void ungrab_seat() {
  if (g_grabbed == nullptr) return;
  gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
  g_grabbed = nullptr;
}

std::expected<void, std::string> write_clipboard_text(std::string text) {
  auto done = main_thread::call([text = std::move(text)]() -> std::expected<void, std::string> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return std::unexpected(std::string("there is no clipboard"));
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return *done;
}

}  // namespace platform
