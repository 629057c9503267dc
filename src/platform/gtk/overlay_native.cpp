#include "platform/overlay_native.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "util/main_thread.hpp"

namespace platform {

namespace {
GtkWidget* g_grabbed = nullptr;   // the window our seat grab was taken on (main thread only)
GtkWidget* g_keyboard = nullptr;  // the window of ours that holds the keyboard under that grab

// Override-redirect windows are outside the window manager's care: they take the focus themselves.
void focus(GdkWindow* gdk) {
  gdk_window_raise(gdk);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(gdk)) {
    XSetInputFocus(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), RevertToParent, CurrentTime);
    return;
  }
#endif
  gdk_window_focus(gdk, GDK_CURRENT_TIME);
}

// Moves the keyboard's part of our grab to this window, leaving the pointer's part (and a drag
// under way) alone. False where the display cannot do that.
bool move_keyboard(GdkWindow* gdk) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(gdk)) {
    return XGrabKeyboard(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), True, GrabModeAsync, GrabModeAsync,
                         CurrentTime) == GrabSuccess;
  }
#endif
  (void)gdk;
  return false;
}

// A grab ends with its window: the pointer's with the grab window, the keyboard's with the
// keyboard window, which then goes back to the grab window while that one stays.
void on_unmap(GtkWidget* widget, gpointer) {
  if (g_grabbed == widget) {
    g_grabbed = nullptr;
    g_keyboard = nullptr;
  } else if (g_keyboard == widget) {
    g_keyboard = g_grabbed;
    if (GdkWindow* gdk = gtk_widget_get_window(g_grabbed); gdk != nullptr && move_keyboard(gdk)) focus(gdk);
  }
}

void watch_unmap(GtkWidget* widget) {
  if (g_object_get_data(G_OBJECT(widget), "kinbolt-grab-unmap") != nullptr) return;
  g_object_set_data(G_OBJECT(widget), "kinbolt-grab-unmap", widget);
  g_signal_connect(widget, "unmap", G_CALLBACK(on_unmap), nullptr);
}

gboolean take_keyboard_on_press(GtkWidget*, GdkEventButton* event, gpointer window) {
  if (event->type == GDK_BUTTON_PRESS && g_grabbed != nullptr && g_keyboard != window) {
    (void)grab_seat(NativeWindow{window});
  }
  return FALSE;  // the page still gets the press
}

std::expected<void, std::string> seat_grab(GdkWindow* gdk) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkGrabStatus status = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr);
  if (status != GDK_GRAB_SUCCESS) {
    return std::unexpected("the seat grab failed (status " + std::to_string(static_cast<int>(status)) + ")");
  }
  return {};
}
}  // namespace

std::expected<void, std::string> grab_seat(NativeWindow window) {
  auto* widget = GTK_WIDGET(window.handle);
  if (widget == nullptr) return std::unexpected(std::string("window has no native handle"));
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr || !gtk_widget_get_visible(widget)) return std::unexpected(std::string("the window is not shown"));
  if (g_grabbed == nullptr) {
    if (auto taken = seat_grab(gdk); !taken) return taken;
    g_grabbed = widget;
  } else if (g_keyboard != widget && !move_keyboard(gdk)) {
    // Only the whole grab can move: it goes to this window.
    gdk_seat_ungrab(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    g_grabbed = nullptr;
    g_keyboard = nullptr;
    if (auto taken = seat_grab(gdk); !taken) return taken;
    g_grabbed = widget;
  }
  watch_unmap(widget);
  g_keyboard = widget;
  // Keys go to the focused window when it is ours, and to the keyboard's grab window otherwise.
  focus(gdk);
  return {};
}

void grab_seat_on_press(NativeWindow window) {
  auto* widget = GTK_WIDGET(window.handle);
  if (widget == nullptr || g_object_get_data(G_OBJECT(widget), "kinbolt-grab-on-press") != nullptr) return;
  g_object_set_data(G_OBJECT(widget), "kinbolt-grab-on-press", widget);
  // The press lands on the content (the web view), which takes it: the hook sits there.
  GtkWidget* content = GTK_IS_BIN(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr;
  g_signal_connect(content != nullptr ? content : widget, "button-press-event", G_CALLBACK(take_keyboard_on_press),
                   widget);
}

bool holds_seat_grab(NativeWindow window) { return window.handle != nullptr && g_keyboard == window.handle; }

bool seat_grab_on(NativeWindow window) { return window.handle != nullptr && g_grabbed == window.handle; }

void ungrab_seat() {
  if (g_grabbed == nullptr) return;
  gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
  g_grabbed = nullptr;
  g_keyboard = nullptr;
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
