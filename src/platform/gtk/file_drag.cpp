/*
 * Starts dragging one file out of a window through GTK and reports how the drag ended. Starting
 * checks the window and the mouse button, then puts all that the drag needs into one heap
 * DragState shared by the signal handlers. GTK's signals set the icon, supply the URI and note a
 * failure; the end signal defers the cleanup to an idle call, which disconnects the handlers,
 * frees the state and calls back last. An error returned from the start means that the callback
 * will not be called.
 */
#include "platform/file_drag.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr int ICON_LIMIT = 160;  // the longer side of the drag icon, in pixels

// Owns a reference to each of the icon, widget and target list, released in finish() along with
// the state itself.
struct DragState {
  std::string uri;
  GdkPixbuf* icon = nullptr;
  std::function<void(DragEnd)> ended;
  // Set by drag-failed and read in finish(): a drag that ends without it counts as dropped.
  bool failed = false;
  // Zero marks a handler that is not connected; GLib's handler ids are never zero.
  gulong handlers[4] = {0, 0, 0, 0};
  GtkWidget* widget = nullptr;
  GtkTargetList* targets = nullptr;
};

// The drag took the pointer from the view that saw the press, so that view never saw the release
// and would take the next press for a second one: it is told the button went up.
void release_button(GtkWidget* window) {
  GtkWidget* view = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  if (view == nullptr || !gtk_widget_get_realized(view)) return;
  GdkWindow* gdk_window = gtk_widget_get_window(view);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (gdk_window == nullptr || pointer == nullptr) return;
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  // The event owns a reference to its window, which gdk_event_free gives back.
  event->button.window = GDK_WINDOW(g_object_ref(gdk_window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.button = 1;
  // The release is placed where the pointer is now, in the view's own coordinates, not where the
  // press was.
  gdk_window_get_device_position_double(gdk_window, pointer, &event->button.x, &event->button.y, nullptr);
  gdk_event_set_device(event, pointer);
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

void finish(DragState* state) {
  if (state->widget != nullptr) release_button(state->widget);
  for (gulong id : state->handlers) {
    if (id != 0 && state->widget != nullptr) g_signal_handler_disconnect(state->widget, id);
  }
  // What the callback needs is moved out first, so that it runs after the state is freed and the
  // handlers are gone, and may start another drag.
  auto ended = std::move(state->ended);
  const bool failed = state->failed;
  if (state->icon != nullptr) g_object_unref(state->icon);
  if (state->targets != nullptr) gtk_target_list_unref(state->targets);
  if (state->widget != nullptr) g_object_unref(state->widget);
  delete state;
  if (ended) ended(failed ? DragEnd::Cancel : DragEnd::Dropped);
}

void on_begin(GtkWidget*, GdkDragContext* context, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  if (state->icon != nullptr) {
    // The hot spot is the middle of the icon, so the picture sits centred under the pointer.
    gtk_drag_set_icon_pixbuf(context, state->icon, gdk_pixbuf_get_width(state->icon) / 2,
                             gdk_pixbuf_get_height(state->icon) / 2);
  }
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* state = static_cast<DragState*>(data);
  // GTK takes a list ended by a null pointer, even for a single file.
  gchar* uris[] = {state->uri.data(), nullptr};
  gtk_selection_data_set_uris(selection, uris);
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
  static_cast<DragState*>(data)->failed = true;
  return FALSE;  // the icon slides back
}

void on_end(GtkWidget*, GdkDragContext*, gpointer data) {
  // After the handlers of this emission have run: the state goes with the last of them.
  g_idle_add(
      [](gpointer d) -> gboolean {
        finish(static_cast<DragState*>(d));
        return G_SOURCE_REMOVE;
      },
      data);
}

// Returns null for an icon that is empty, too large or short of pixels; the drag then goes ahead
// without a picture of its own.
GdkPixbuf* icon_pixbuf(const DragIcon& icon) {
  // The side limit also keeps the row length, at most 16384 * 4 = 65536 bytes, within the int that
  // GdkPixbuf takes.
  if (icon.width == 0 || icon.height == 0 || icon.width > 16384 || icon.height > 16384 ||
      icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), static_cast<gsize>(icon.width) * icon.height * 4);
  GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  // Icons are shrunk but never enlarged: 640 by 320 gives k = 0.25 and 160 by 80, while 100 by 50
  // is kept as it is.
  const double k = std::min(1.0, static_cast<double>(ICON_LIMIT) / std::max(icon.width, icon.height));
  if (k >= 1.0) return full;
  // A very thin icon would round to nothing: 4000 by 10 gives k = 0.04 and a height of 0.4, which
  // is raised to 1.
  const int w = std::max(1, static_cast<int>(std::lround(icon.width * k)));
  const int h = std::max(1, static_cast<int>(std::lround(icon.height * k)));
  GdkPixbuf* small = gdk_pixbuf_scale_simple(full, w, h, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  return small;
}

}  // namespace

std::string_view drag_end_name(DragEnd end) { return end == DragEnd::Dropped ? "Dropped" : "Cancel"; }

std::expected<void, std::string> start_file_drag(NativeWindow window, const std::filesystem::path& file,
                                                 const DragIcon& icon, std::function<void(DragEnd)> ended) {
  if (!window) return std::unexpected(std::string("window has no native handle"));
  auto* widget = GTK_WIDGET(window.handle);
  if (!gtk_widget_get_realized(widget)) return std::unexpected(std::string("the window is not on screen"));
  {
    PointerProbe probe;
    // If the probe has no connection the button's state is unknown, and the drag is tried anyway.
    if (probe.connected() && !probe.left_button_down()) {
      return std::unexpected(std::string("the mouse button was released before the drag began"));
    }
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error != nullptr ? error->message : "the file has no address";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  auto* state = new DragState;
  state->uri = uri;
  g_free(uri);
  state->icon = icon_pixbuf(icon);
  state->ended = std::move(ended);
  // Keeps the widget object alive until finish(), even if the window is destroyed during the drag.
  state->widget = GTK_WIDGET(g_object_ref(widget));
  state->targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(state->targets, 0);
  // Connected before the drag begins, because drag-begin is emitted from within the call that
  // starts it.
  state->handlers[0] = g_signal_connect(widget, "drag-begin", G_CALLBACK(on_begin), state);
  state->handlers[1] = g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_data_get), state);
  state->handlers[2] = g_signal_connect(widget, "drag-failed", G_CALLBACK(on_failed), state);
  state->handlers[3] = g_signal_connect(widget, "drag-end", G_CALLBACK(on_end), state);
  // Button 1 is the one holding the drag; there is no event to pass, and -1, -1 means that no
  // start position is given.
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(widget, state->targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  if (context == nullptr) {
    // Cleared so that finish() only cleans up: the caller learns of the refusal from the returned
    // error, not from the callback as well.
    state->ended = nullptr;
    finish(state);
    return std::unexpected(std::string("the window system refused the drag"));
  }
  return {};
}

}  // namespace platform
