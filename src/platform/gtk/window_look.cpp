/*
 * Controls how top-level windows look and behave on X11: opacity fades, shapes, focus, placement
 * and the state of their web views. What a window must remember hangs on its GObject under string
 * keys, so signal handlers can find it again and it is freed with the window. Shapes are computed
 * as device-pixel rectangles and sent to the X server directly, while GTK positions and sizes are
 * in logical units. Monitor and pointer queries use X connections of their own.
 */
#include "platform/window_look.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/modules.hpp"
#include "webshell/native.hpp"

namespace platform {
namespace {

GtkWidget* widget(NativeWindow w) { return GTK_WIDGET(w.handle); }

constexpr const char* FADE_KEY = "kinbolt-fade";
constexpr const char* CORNERS_KEY = "kinbolt-corner-radius";
constexpr const char* SHAPE_KEY = "kinbolt-shape";
constexpr const char* PASS_KEY = "kinbolt-pass-input";
constexpr const char* GONE_KEY = "kinbolt-web-process-gone";
constexpr const char* WEB_VIEW_WINDOW_KEY = "kinbolt-web-view-window";

// Owned by the window under FADE_KEY, so a window has at most one. `source` is the timeout that
// drives it, or 0 once that timeout is ending by itself.
struct Fade {
  GtkWidget* window = nullptr;
  double from = 0, to = 1;
  gint64 start_us = 0;
  gint64 duration_us = 1;
  guint source = 0;
};

void stop_fade(GtkWidget* w) {
  // Dropping the data removes its timeout (see drop_fade).
  g_object_set_data(G_OBJECT(w), FADE_KEY, nullptr);
}

// Runs when the data is replaced, cleared or finalised with the window, so the timeout cannot
// outlive the Fade it points to.
void drop_fade(gpointer data) {
  auto* fade = static_cast<Fade*>(data);
  if (fade->source != 0) g_source_remove(fade->source);
  delete fade;
}

// Progress comes from the clock, not from counting ticks, so late ticks do not lengthen the fade.
// Halfway, t = 0.5 gives 1 - 0.5 * 0.5 = 0.75 of the way from `from` to `to`.
gboolean fade_step(gpointer data) {
  auto* fade = static_cast<Fade*>(data);
  double t = std::clamp(static_cast<double>(g_get_monotonic_time() - fade->start_us) / fade->duration_us, 0.0, 1.0);
  // Ease out: quick start, gentle landing.
  double eased = 1 - (1 - t) * (1 - t);
  gtk_widget_set_opacity(fade->window, fade->from + (fade->to - fade->from) * eased);
  if (t < 1) return G_SOURCE_CONTINUE;
  // Zeroed first so that drop_fade does not remove the source that is running now; returning
  // G_SOURCE_REMOVE does that. The next line deletes `fade`, so it must not be touched afterwards.
  fade->source = 0;
  g_object_set_data(G_OBJECT(fade->window), FADE_KEY, nullptr);
  return G_SOURCE_REMOVE;
}

// The shape is set on the X window directly, so that it is the same with and without a
// compositor; the input shape follows the bounding shape.
enum class Realize { IfNeeded, Never };

// Turns all rectangles into one list of device pixels and replaces both shapes of the X window
// with it. An empty list leaves a window that shows nothing and takes no mouse input. Windows that
// are not on X11 are left alone.
void apply_shape(GtkWidget* w, const std::vector<RoundedRect>& rects, Realize realize) {
  // Signal handlers run while GTK realises the window itself: they must not realise it.
  if (!gtk_widget_get_realized(w)) {
    if (realize == Realize::Never) return;
    gtk_widget_realize(w);
  }
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
  int scale = gdk_window_get_scale_factor(gdk);
  std::vector<XRectangle> xr;
  for (const auto& r : rects) {
    for (const auto& p : shape_rectangles(r, scale)) {
      xr.push_back(XRectangle{static_cast<short>(p.x), static_cast<short>(p.y), static_cast<unsigned short>(p.w),
                              static_cast<unsigned short>(p.h)});
    }
  }
  Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
  Window xid = GDK_WINDOW_XID(gdk);
  GdkDisplay* display = gdk_window_get_display(gdk);
  // By default GDK ends the program on an X error; the trap lets a request on a window that has
  // just vanished fail quietly.
  gdk_x11_display_error_trap_push(display);
  // A window that lets every mouse event through keeps an empty input shape.
  bool pass = g_object_get_data(G_OBJECT(w), PASS_KEY) != nullptr;
  for (int kind : {ShapeBounding, ShapeInput}) {
    int n = kind == ShapeInput && pass ? 0 : static_cast<int>(xr.size());
    // Unsorted, because the rectangles of several shapes follow one another in the caller's order.
    XShapeCombineRectangles(dpy, xid, kind, 0, 0, xr.data(), n, ShapeSet, Unsorted);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

// Rounds the whole window at its current allocation, which is why round_corners runs it again on
// each size change. Does nothing without a stored radius.
void reapply_corners(GtkWidget* w) {
  auto* radius = static_cast<double*>(g_object_get_data(G_OBJECT(w), CORNERS_KEY));
  if (radius == nullptr) return;
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  apply_shape(w, {RoundedRect{0, 0, static_cast<double>(a.width), static_cast<double>(a.height), *radius}},
              Realize::Never);
}

void reapply_shape(GtkWidget* w) {
  auto* rects = static_cast<std::vector<RoundedRect>*>(g_object_get_data(G_OBJECT(w), SHAPE_KEY));
  if (rects != nullptr) apply_shape(w, *rects, Realize::Never);
}

// An emission hook gets the emitting object as values[0] and the signal's own arguments after it.
// Returning TRUE keeps the hook installed.
gboolean on_web_process_terminated(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GObject* view = G_OBJECT(g_value_get_object(&values[0]));
  g_object_set_data(view, GONE_KEY, GINT_TO_POINTER(1));
  return TRUE;
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  // A reload brings a new web process.
  if (g_value_get_enum(&values[1]) == WEBKIT_LOAD_COMMITTED) {
    g_object_set_data(G_OBJECT(g_value_get_object(&values[0])), GONE_KEY, nullptr);
  }
  return TRUE;
}

// Walks down through single-child containers. A container for several children, such as a GtkBox,
// ends the search with null.
WebKitWebView* web_view_in(GtkWidget* w) {
  // No web view exists before the engine is loaded, and its type cannot be asked for.
  if (!GTK_IS_BIN(w) || !modules::web_engine_loaded()) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
  while (child != nullptr && !WEBKIT_IS_WEB_VIEW(child) && GTK_IS_BIN(child)) child = gtk_bin_get_child(GTK_BIN(child));
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

}  // namespace

std::expected<NativeWindow, std::string> native_window(std::string_view label) {
  GtkWindow* w = webshell::native::window(label);
  if (w == nullptr) return std::unexpected(std::string("window has no native handle"));
  return NativeWindow{w};
}

// Cuts the shape into one-pixel rows at the corners and one block between them, in device pixels.
// A 10 by 10 square with radius 2 at scale 1 has insets 1 and 0 and ends as three rectangles (x,
// y, w, h): (1, 0, 8, 1), (0, 1, 10, 8) and (1, 9, 8, 1). An area that rounds to nothing gives an
// empty list.
std::vector<PixelRect> shape_rectangles(const RoundedRect& rect, int scale) {
  std::vector<PixelRect> out;
  int x = static_cast<int>(std::lround(rect.x * scale));
  int y = static_cast<int>(std::lround(rect.y * scale));
  int w = static_cast<int>(std::lround(rect.w * scale));
  int h = static_cast<int>(std::lround(rect.h * scale));
  if (w <= 0 || h <= 0) return out;
  // At most half the shorter side, so opposite corners cannot cross: 10 by 4 with radius 5 gets
  // radius 2.
  double r = std::clamp(rect.r * scale, 0.0, std::min(w, h) / 2.0);
  int corner_rows = static_cast<int>(std::ceil(r));
  auto inset = [&](int row) {  // row counted from the nearest edge, 0-based
    // The circle is sampled at the middle of the row. For r = 2, row 0 has dy = 1.5 and an inset
    // of 2 - 1.32, rounded to 1.
    double dy = r - (row + 0.5);
    if (dy <= 0) return 0;
    return static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
  };
  for (int row = 0; row < corner_rows; ++row) {
    int in = inset(row);
    out.push_back(PixelRect{x + in, y + row, w - 2 * in, 1});
  }
  if (h - 2 * corner_rows > 0) out.push_back(PixelRect{x, y + corner_rows, w, h - 2 * corner_rows});
  for (int row = corner_rows - 1; row >= 0; --row) {
    int in = inset(row);
    out.push_back(PixelRect{x + in, y + h - 1 - row, w - 2 * in, 1});
  }
  // Merge neighbouring rows with the same span, as the X server would keep them.
  std::vector<PixelRect> merged;
  for (const auto& p : out) {
    if (!merged.empty() && merged.back().x == p.x && merged.back().w == p.w &&
        merged.back().y + merged.back().h == p.y) {
      merged.back().h += p.h;
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

bool reduced_motion() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean animations = TRUE;
  g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

bool is_visible(NativeWindow w) { return gtk_widget_get_visible(widget(w)); }

double opacity(NativeWindow w) { return gtk_widget_get_opacity(widget(w)); }

void set_opacity(NativeWindow w, double alpha) {
  // A running fade would overwrite the new value at its next step.
  stop_fade(widget(w));
  gtk_widget_set_opacity(widget(w), alpha);
}

void fade_opacity(NativeWindow w, double alpha, std::chrono::milliseconds duration) {
  GtkWidget* gw = widget(w);
  stop_fade(gw);
  // Starts from the opacity reached so far, so interrupting a fade causes no jump. The duration is
  // at least 1 microsecond, which avoids a division by zero; a duration of 0 ends at the first
  // tick.
  auto* fade = new Fade{
      gw, gtk_widget_get_opacity(gw), alpha, g_get_monotonic_time(), std::max<gint64>(1, duration.count() * 1000), 0};
  fade->source = g_timeout_add(16, fade_step, fade);
  g_object_set_data_full(G_OBJECT(gw), FADE_KEY, fade, drop_fade);
}

void round_corners(NativeWindow w, double radius_pt) {
  GtkWidget* gw = widget(w);
  // Read before the radius is stored: the handlers are connected once, and later calls just
  // replace the radius that they look up.
  bool first = g_object_get_data(G_OBJECT(gw), CORNERS_KEY) == nullptr;
  g_object_set_data_full(G_OBJECT(gw), CORNERS_KEY, new double(radius_pt),
                         [](gpointer p) { delete static_cast<double*>(p); });
  if (first) {
    g_signal_connect_after(gw, "size-allocate",
                           G_CALLBACK(+[](GtkWidget* self, GdkRectangle*, gpointer) { reapply_corners(self); }),
                           nullptr);
    g_signal_connect_after(gw, "realize", G_CALLBACK(+[](GtkWidget* self, gpointer) { reapply_corners(self); }),
                           nullptr);
  }
  reapply_corners(gw);
}

void show_only(NativeWindow w, const std::vector<RoundedRect>& rects) {
  GtkWidget* gw = widget(w);
  bool first = g_object_get_data(G_OBJECT(gw), SHAPE_KEY) == nullptr;
  g_object_set_data_full(G_OBJECT(gw), SHAPE_KEY, new std::vector<RoundedRect>(rects),
                         [](gpointer p) { delete static_cast<std::vector<RoundedRect>*>(p); });
  if (first) {
    // A window realised again gets a new X window without the shape.
    g_signal_connect_after(gw, "realize", G_CALLBACK(+[](GtkWidget* self, gpointer) { reapply_shape(self); }), nullptr);
  }
  // Realises the window if needed, since there is no X window to shape before that. The rectangles
  // are the caller's and do not follow later size changes.
  apply_shape(gw, rects, Realize::IfNeeded);
}

void pass_all_input(NativeWindow w) {
  GtkWidget* gw = widget(w);
  // The mark makes later apply_shape calls keep the input shape empty; without it, the next size
  // change of a rounded window would take input again.
  g_object_set_data(G_OBJECT(gw), PASS_KEY, GINT_TO_POINTER(1));
  if (!gtk_widget_get_realized(gw)) gtk_widget_realize(gw);
  GdkWindow* gdk = gtk_widget_get_window(gw);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(display);
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeInput, 0, 0, nullptr, 0, ShapeSet,
                          Unsorted);
  gdk_x11_display_error_trap_pop_ignored(display);
}

// Asks the X server, so the result is the shape in force, in device pixels. It is empty when there
// is no X11 window yet.
std::vector<PixelRect> shape_of(NativeWindow w, ShapeKind kind) {
  std::vector<PixelRect> out;
  GdkWindow* gdk = gtk_widget_get_window(widget(w));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return out;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk),
                                          kind == ShapeKind::Bounding ? ShapeBounding : ShapeInput, &count, &ordering);
  for (int i = 0; i < count; ++i) out.push_back(PixelRect{rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects != nullptr) XFree(rects);
  return out;
}

void show_without_focus(NativeWindow w) {
  GtkWindow* gw = GTK_WINDOW(w.handle);
  gboolean focus_on_map = gtk_window_get_focus_on_map(gw);
  // The flag is read while the window is being mapped, so it is switched off just for that call
  // and then put back. Showing a window that is already visible does nothing, hence the raise
  // below.
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_widget_show(GTK_WIDGET(gw));
  gtk_window_set_focus_on_map(gw, focus_on_map);
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw))) gdk_window_raise(gdk);
}

void hide(NativeWindow w) { gtk_widget_hide(widget(w)); }

// The window must be on screen, as a grab for an unmapped one fails. Pair with release_keyboard,
// which ends the grab of the default seat.
bool grab_keyboard(NativeWindow w) {
  GdkWindow* gdk = gtk_widget_get_window(widget(w));
  if (gdk == nullptr || !gdk_window_is_visible(gdk)) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  return gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr) ==
         GDK_GRAB_SUCCESS;
}

void release_keyboard() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_seat_ungrab(gdk_display_get_default_seat(display));
}

// Compares the handle with the live windows and never dereferences it, so it may be called with
// the handle of a window that is already destroyed. The list is ours to free, its windows are not.
bool still_open(NativeWindow w) {
  if (!w) return false;
  GList* list = gtk_window_list_toplevels();
  bool found = g_list_find(list, w.handle) != nullptr;
  g_list_free(list);
  return found;
}

void close(NativeWindow w) { gtk_window_close(GTK_WINDOW(w.handle)); }

// Realising creates the X window if there is none yet. 0 means that the window has no X11 id.
std::uint64_t x_window(NativeWindow w) {
  gtk_widget_realize(widget(w));
  GdkWindow* gdk = gtk_widget_get_window(widget(w));
  return gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
}

// The callback is moved to the heap because it must outlive this call; GLib deletes it along with
// the signal connection.
void on_destroyed(NativeWindow w, std::function<void()> then) {
  auto* fn = new std::function<void()>(std::move(then));
  g_signal_connect_data(
      widget(w), "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }), fn,
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, G_CONNECT_DEFAULT);
}

void place(NativeWindow w, double x_pt, double y_pt, double w_pt, double h_pt) {
  GtkWindow* gw = GTK_WINDOW(w.handle);
  gtk_window_move(gw, static_cast<int>(std::lround(x_pt)), static_cast<int>(std::lround(y_pt)));
  gtk_window_resize(gw, std::max(1, static_cast<int>(std::lround(w_pt))),
                    std::max(1, static_cast<int>(std::lround(h_pt))));
}

void set_content_size(NativeWindow w, double w_pt, double h_pt) {
  // Sizes stay at 1 or more because GTK rejects zero. The size request below is also a minimum: a
  // resizable window cannot be made smaller than it until the next call.
  int width = std::max(1, static_cast<int>(std::lround(w_pt)));
  int height = std::max(1, static_cast<int>(std::lround(h_pt)));
  // A window that is not resizable takes the size its content asks for.
  gtk_widget_set_size_request(widget(w), width, height);
  gtk_window_resize(GTK_WINDOW(w.handle), width, height);
  // GTK allocates nothing inside a window that was never shown: the web view would lay its page
  // out in a viewport of no width.
  if (!gtk_widget_get_mapped(widget(w))) {
    gtk_widget_realize(widget(w));
    GtkAllocation a{0, 0, width, height};
    gtk_widget_size_allocate(widget(w), &a);
  }
}

void unminimise(NativeWindow w) { gtk_window_deiconify(GTK_WINDOW(w.handle)); }

void centre_on_screen(NativeWindow w) {
  GtkWindow* gw = GTK_WINDOW(w.handle);
  int width = 0, height = 0;
  gtk_window_get_size(gw, &width, &height);
  int asked_w = -1, asked_h = -1;
  gtk_widget_get_size_request(GTK_WIDGET(gw), &asked_w, &asked_h);
  // A size asked for through set_content_size may not have reached the window yet, so it wins over
  // the current one; -1 means none was set.
  if (asked_w > 0) width = asked_w;
  if (asked_h > 0) height = asked_h;
  int x = 0, y = 0;
  gtk_window_get_position(gw, &x, &y);
  int scale = primary_scale();
  // The monitor the window is on now, else the primary one, else the first.
  auto list = monitors();
  if (!list || list->empty()) {
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    return;
  }
  const MonitorPx* chosen = nullptr;
  // Monitors are in device pixels, the window in logical units. At scale 2 a 400 by 300 window at
  // (100, 100) has its centre at (600, 500); on a 3840 by 2160 monitor at the origin it moves to x
  // = (1920 - 400) / 2 = 760 and y = (1080 - 300) / 2 = 390.
  int cx = (x + width / 2) * scale, cy = (y + height / 2) * scale;
  for (const auto& m : *list) {
    // Without a break, the last match wins where monitors overlap, as mirrored ones do.
    if (cx >= m.x && cx < m.x + m.w && cy >= m.y && cy < m.y + m.h) chosen = &m;
  }
  for (const auto& m : *list) {
    if (chosen == nullptr && m.primary) chosen = &m;
  }
  if (chosen == nullptr) chosen = &list->front();
  gtk_window_move(gw, chosen->x / scale + (chosen->w / scale - width) / 2,
                  chosen->y / scale + (chosen->h / scale - height) / 2);
}

// Returns at least 1, so callers can divide by it.
int primary_scale() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return 1;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary == nullptr) return 1;
  int scale = gdk_monitor_get_scale_factor(primary);
  return scale > 0 ? scale : 1;
}

// Opens an X connection of its own and keeps it for the object's lifetime. If that fails, the
// pointer is null and both queries handle it.
PointerProbe::PointerProbe() : display_(XOpenDisplay(nullptr)) {}

PointerProbe::~PointerProbe() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

bool PointerProbe::left_button_down() {
  if (display_ == nullptr) return false;
  auto* dpy = static_cast<Display*>(display_);
  Window root_ret, child;
  int rx, ry, wx, wy;
  unsigned int mask = 0;
  // The server is asked directly, so the button is seen whichever program's window is under the
  // pointer. The call returns False when the pointer is on another screen.
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  return (mask & Button1Mask) != 0;
}

std::expected<std::pair<int, int>, std::string> PointerProbe::position_px() {
  if (display_ == nullptr) return std::unexpected(std::string("cannot open the display"));
  auto* dpy = static_cast<Display*>(display_);
  Window root_ret, child;
  int rx, ry, wx, wy;
  unsigned int mask = 0;
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) {
    return std::unexpected(std::string("the pointer is on another screen"));
  }
  return std::pair{rx, ry};
}

// Connects anew on each call, and the unique_ptr closes the connection on every return path. A
// count of 0 gives an empty list, not an error, so callers must check for both.
std::expected<std::vector<MonitorPx>, std::string> monitors() {
  std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
  if (!dpy) return std::unexpected(std::string("cannot open the display"));
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(dpy.get(), DefaultRootWindow(dpy.get()), True, &count);
  if (info == nullptr) return std::unexpected(std::string("no monitors"));
  std::vector<MonitorPx> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(MonitorPx{info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0});
  }
  XRRFreeMonitors(info);
  return out;
}

// Lets toplevels report the window as a web view window even before a view is found in it.
void mark_web_view_window(NativeWindow w) {
  g_object_set_data(G_OBJECT(w.handle), WEB_VIEW_WINDOW_KEY, GINT_TO_POINTER(1));
}

void watch_web_processes() {
  static bool installed = false;
  // The flag is set after the engine check, so calls made too early do nothing and a later one
  // still installs the hooks.
  if (installed || !modules::web_engine_loaded()) return;
  installed = true;
  // The signals are registered when the class is initialised, so the class must be referenced
  // before they are looked up by name.
  gpointer klass = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("web-process-terminated", WEBKIT_TYPE_WEB_VIEW), 0,
                             on_web_process_terminated, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                             nullptr);
  g_type_class_unref(klass);
}

// Installs the hooks first, since `live` depends on the mark they leave on a view whose web
// process has ended. A window that has lost its view is still listed, with `live` false.
std::vector<Toplevel> toplevels() {
  watch_web_processes();
  std::vector<Toplevel> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    WebKitWebView* view = web_view_in(w);
    Toplevel t;
    t.window = NativeWindow{w};
    t.web_view_window = view != nullptr || g_object_get_data(G_OBJECT(w), WEB_VIEW_WINDOW_KEY) != nullptr;
    if (view != nullptr) {
      // Remember the kind, so the window is still known once its web view is gone.
      g_object_set_data(G_OBJECT(w), WEB_VIEW_WINDOW_KEY, GINT_TO_POINTER(1));
    }
    t.live = view != nullptr && g_object_get_data(G_OBJECT(view), GONE_KEY) == nullptr;
    t.visible = gtk_widget_get_visible(w);
    const char* title = GTK_IS_WINDOW(w) ? gtk_window_get_title(GTK_WINDOW(w)) : nullptr;
    t.title = title != nullptr ? title : "";
    out.push_back(std::move(t));
  }
  g_list_free(list);
  return out;
}

}  // namespace platform
