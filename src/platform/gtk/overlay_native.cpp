#include "platform/overlay_native.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <vector>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "util/main_thread.hpp"
#include "util/threads.hpp"

namespace platform {

namespace {
GtkWidget* g_grabbed = nullptr;                  // the window our seat grab was taken on (main thread only)
GtkWidget* g_keyboard = nullptr;                 // the window of ours that holds the keyboard under that grab
GtkWidget* g_drag_owner = nullptr;               // the content a left-button drag started in (main thread only)
double g_press_x = 0, g_press_y = 0;             // where that drag's press was, in the content's points
std::function<void(const DragEnd&)> g_drag_end;  // told of each drag's release (main thread only)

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

GtkWidget* content_of(GtkWidget* window) {
  GtkWidget* content = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  return content != nullptr ? content : window;
}

gboolean note_drag_start(GtkWidget* content, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    g_drag_owner = content;
    g_press_x = event->x;
    g_press_y = event->y;
  }
  return FALSE;
}

void tell_drag_end(GtkWidget* owner, double x, double y) {
  if (!g_drag_end) return;
  g_drag_end(DragEnd{NativeWindow{gtk_widget_get_toplevel(owner)}, g_press_x, g_press_y, x, y});
}

// A pointer event of a drag that started in another of these windows goes to that window, in its
// own coordinates (beyond its edges where the pointer is beyond them); this one never sees it.
gboolean pass_to_drag_owner(GtkWidget* content, GdkEvent* event, gpointer) {
  GtkWidget* owner = g_drag_owner;
  if (owner == nullptr) return FALSE;
  bool release = event->type == GDK_BUTTON_RELEASE && event->button.button == 1;
  if (release) g_drag_owner = nullptr;
  if (owner == content) {
    if (release) tell_drag_end(owner, event->button.x, event->button.y);
    return FALSE;
  }
  if (event->type == GDK_ENTER_NOTIFY || event->type == GDK_LEAVE_NOTIFY) return TRUE;
  GdkWindow* target = gtk_widget_get_window(owner);
  if (target == nullptr || !gtk_widget_get_mapped(owner)) {
    g_drag_owner = nullptr;
    return FALSE;
  }
  double root_x = 0, root_y = 0;
  if (!gdk_event_get_root_coords(event, &root_x, &root_y)) return FALSE;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(target, &origin_x, &origin_y);
  GdkEvent* moved = gdk_event_copy(event);
  g_object_unref(moved->any.window);
  moved->any.window = GDK_WINDOW(g_object_ref(target));
  if (moved->type == GDK_MOTION_NOTIFY) {
    moved->motion.x = root_x - origin_x;
    moved->motion.y = root_y - origin_y;
  } else {
    moved->button.x = root_x - origin_x;
    moved->button.y = root_y - origin_y;
  }
  if (release) tell_drag_end(owner, moved->button.x, moved->button.y);
  gtk_widget_event(owner, moved);
  gdk_event_free(moved);
  return TRUE;
}

// An event of the drag that reached a window itself rather than its content: the pointer is off
// every content (outside the window the drag started in, over no other). It goes to the content
// the drag started in as well.
gboolean pass_from_window(GtkWidget* window, GdkEvent* event, gpointer) {
  if (g_drag_owner == nullptr || gtk_get_event_widget(event) != window) return FALSE;
  return pass_to_drag_owner(window, event, nullptr);
}

void forget_drag(GtkWidget* content, gpointer) {
  if (g_drag_owner == content) g_drag_owner = nullptr;
}

// No background pixmap: the X server paints nothing when the window appears or is exposed.
void drop_background(GtkWidget* widget, gpointer) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), None);
  }
#else
  (void)widget;
#endif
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
  g_signal_connect(content_of(widget), "button-press-event", G_CALLBACK(take_keyboard_on_press), widget);
}

bool holds_seat_grab(NativeWindow window) { return window.handle != nullptr && g_keyboard == window.handle; }

bool seat_grab_on(NativeWindow window) { return window.handle != nullptr && g_grabbed == window.handle; }

void ungrab_seat() {
  if (g_grabbed == nullptr) return;
  gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
  g_grabbed = nullptr;
  g_keyboard = nullptr;
}

void give_up_focus(NativeWindow window) {
  auto* widget = window.handle != nullptr ? GTK_WIDGET(window.handle) : nullptr;
  GdkWindow* gdk = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
  if (gdk == nullptr) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(gdk)) {
    Display* x = GDK_WINDOW_XDISPLAY(gdk);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    // Where the focus goes from a window that is unmapped: its parent, the root.
    if (focus == GDK_WINDOW_XID(gdk)) XSetInputFocus(x, DefaultRootWindow(x), RevertToPointerRoot, CurrentTime);
  }
#endif
}

FocusPlace focus_place(NativeWindow window) {
  FocusPlace place;
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return place;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  // The focus may sit on a child of a toplevel (a window manager's focus window): look one up.
  for (int level = 0; level < 2 && focus != None && focus != PointerRoot; ++level) {
    if (GdkWindow* gdk = gdk_x11_window_lookup_for_display(display, focus)) {
      GdkWindow* top = gdk_window_get_toplevel(gdk);
      place.ours = true;
      auto* widget = window.handle != nullptr ? GTK_WIDGET(window.handle) : nullptr;
      place.this_window = widget != nullptr && gtk_widget_get_window(widget) == top;
      return place;
    }
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, focus, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == root) break;
    focus = parent;
  }
#endif
  (void)window;
  return place;
}

void keep_screen_until_drawn(NativeWindow window) {
  auto* widget = window.handle != nullptr ? GTK_WIDGET(window.handle) : nullptr;
  if (widget == nullptr) return;
  if (gtk_widget_get_realized(widget)) drop_background(widget, nullptr);
  if (g_object_get_data(G_OBJECT(widget), "kinbolt-no-background") != nullptr) return;
  g_object_set_data(G_OBJECT(widget), "kinbolt-no-background", widget);
  // GTK gives the window a background when it realises it and when its style changes.
  g_signal_connect_after(widget, "realize", G_CALLBACK(drop_background), nullptr);
  g_signal_connect_after(widget, "style-updated", G_CALLBACK(drop_background), nullptr);
}

namespace {
constexpr const char* COVER_KEY = "kinbolt-cover";
// A frozen picture is made in at most this many bands of rows, each of at least this many pixels.
constexpr std::size_t MAX_PICTURE_BANDS = 4;
constexpr std::size_t MIN_BAND_PIXELS = 256 * 1024;

gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer) {
  auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(widget), COVER_KEY));
  if (surface == nullptr) return FALSE;
  int w = cairo_image_surface_get_width(surface);
  int h = cairo_image_surface_get_height(surface);
  int aw = gtk_widget_get_allocated_width(widget);
  int ah = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  if (w > 0 && h > 0 && (aw != w || ah != h)) cairo_scale(cr, static_cast<double>(aw) / w, static_cast<double>(ah) / h);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}
}  // namespace

FrozenPicture frozen_picture(const std::uint8_t* rgba, std::size_t size, std::uint32_t width, std::uint32_t height,
                             double dim) {
  if (rgba == nullptr || width == 0 || height == 0 || size != static_cast<std::size_t>(width) * height * 4) return {};
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return {};
  }
  // Black of opacity a over a channel value v, in 8-bit alpha as a canvas blends it.
  const std::uint32_t alpha = static_cast<std::uint32_t>(std::clamp(dim, 0.0, 1.0) * 255.0 + 0.5);
  std::array<std::uint32_t, 256> level{};
  for (std::uint32_t v = 0; v < 256; ++v) level[v] = (v * (255 - alpha) + 127) / 255;
  cairo_surface_flush(surface);
  auto* out = cairo_image_surface_get_data(surface);
  auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  // Cairo keeps a pixel as one native 32-bit word, 0xXXRRGGBB.
  auto rows = [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      const std::uint8_t* in = rgba + static_cast<std::size_t>(y) * width * 4;
      auto* row = reinterpret_cast<std::uint32_t*>(out + y * stride);
      for (std::uint32_t x = 0; x < width; ++x, in += 4) {
        row[x] = 0xFF000000u | (level[in[0]] << 16) | (level[in[1]] << 8) | level[in[2]];
      }
    }
  };
  // A display's frame is millions of pixels: bands of rows are made side by side.
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  const std::uint32_t bands = static_cast<std::uint32_t>(
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), MAX_PICTURE_BANDS, height,
                             std::max<std::size_t>(1, pixels / MIN_BAND_PIXELS)}));
  std::vector<std::thread> helpers;
  for (std::uint32_t b = 1; b < bands; ++b) {
    helpers.push_back(threads::spawn("kinbolt-cover", [&, b] {
      rows(static_cast<std::uint32_t>(std::uint64_t{height} * b / bands),
           static_cast<std::uint32_t>(std::uint64_t{height} * (b + 1) / bands));
    }));
  }
  rows(0, static_cast<std::uint32_t>(height / bands));
  for (auto& t : helpers) t.join();
  cairo_surface_mark_dirty(surface);
  return {std::shared_ptr<void>(surface, [](void* s) { cairo_surface_destroy(static_cast<cairo_surface_t*>(s)); })};
}

void cover_with(NativeWindow window, FrozenPicture picture) {
  auto* widget = window.handle != nullptr ? GTK_WIDGET(window.handle) : nullptr;
  if (widget == nullptr || !picture) return;
  auto* surface = cairo_surface_reference(static_cast<cairo_surface_t*>(picture.surface.get()));
  g_object_set_data_full(G_OBJECT(widget), COVER_KEY, surface,
                         [](gpointer s) { cairo_surface_destroy(static_cast<cairo_surface_t*>(s)); });
  if (g_object_get_data(G_OBJECT(widget), "kinbolt-cover-painter") == nullptr) {
    g_object_set_data(G_OBJECT(widget), "kinbolt-cover-painter", widget);
    // Once the content has drawn, over it.
    g_signal_connect_after(widget, "draw", G_CALLBACK(draw_cover), nullptr);
  }
  gtk_widget_queue_draw(widget);
}

void resize_now(NativeWindow window, double w, double h) {
  auto* widget = window.handle != nullptr ? GTK_WIDGET(window.handle) : nullptr;
  if (widget == nullptr) return;
  int width = std::max(1, static_cast<int>(std::lround(w)));
  int height = std::max(1, static_cast<int>(std::lround(h)));
  gtk_widget_set_size_request(widget, width, height);
  gtk_window_resize(GTK_WINDOW(widget), width, height);
  gtk_container_check_resize(GTK_CONTAINER(widget));
}

bool uncover(NativeWindow window) {
  auto* widget = window.handle != nullptr ? GTK_WIDGET(window.handle) : nullptr;
  if (widget == nullptr || g_object_get_data(G_OBJECT(widget), COVER_KEY) == nullptr) return false;
  g_object_set_data(G_OBJECT(widget), COVER_KEY, nullptr);
  gtk_widget_queue_draw(widget);
  return true;
}

bool dragging() { return g_drag_owner != nullptr; }

void on_drag_end(std::function<void(const DragEnd&)> heard) { g_drag_end = std::move(heard); }

void keep_drags_in_window(NativeWindow window) {
  auto* widget = window.handle != nullptr ? GTK_WIDGET(window.handle) : nullptr;
  if (widget == nullptr || g_object_get_data(G_OBJECT(widget), "kinbolt-keep-drags") != nullptr) return;
  g_object_set_data(G_OBJECT(widget), "kinbolt-keep-drags", widget);
  GtkWidget* content = content_of(widget);
  gtk_widget_add_events(content, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(content, "button-press-event", G_CALLBACK(note_drag_start), nullptr);
  for (const char* signal :
       {"motion-notify-event", "button-release-event", "enter-notify-event", "leave-notify-event"}) {
    g_signal_connect(content, signal, G_CALLBACK(pass_to_drag_owner), nullptr);
  }
  g_signal_connect(content, "unmap", G_CALLBACK(forget_drag), nullptr);
  if (content == widget) return;
  gtk_widget_add_events(widget, GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  for (const char* signal : {"motion-notify-event", "button-release-event"}) {
    g_signal_connect(widget, signal, G_CALLBACK(pass_from_window), nullptr);
  }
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
