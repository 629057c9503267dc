/*
 * Finds the desktop's usable area from properties on the X11 root window. Each property is read as
 * a list of numbers, and the current desktop's four are cut from the area list. Without X11 or a
 * usable rectangle the answer is nullopt, while an unreadable desktop number only means desktop 0.
 */
#include "platform/work_area.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace platform {

namespace {

std::optional<std::vector<long>> cardinals(Display* dpy, Window root, const char* name) {
  // True asks for an existing atom only: a name nobody has interned cannot be a property here.
  Atom prop = XInternAtom(dpy, name, True);
  if (prop == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  int status = XGetWindowProperty(dpy, root, prop, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  if (status != Success || data == nullptr) return std::nullopt;
  std::optional<std::vector<long>> out;
  if (type == XA_CARDINAL && format == 32) {
    // Format-32 properties come as longs whatever their size on the wire.
    const auto* values = reinterpret_cast<const long*>(data);
    out = std::vector<long>(values, values + count);
  }
  XFree(data);
  return out;
}

}  // namespace

std::optional<PixelRect> work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  Window root = DefaultRootWindow(dpy);
  auto areas = cardinals(dpy, root, "_NET_WORKAREA");
  if (!areas || areas->size() < 4) return std::nullopt;
  std::size_t desktop = 0;
  if (auto current = cardinals(dpy, root, "_NET_CURRENT_DESKTOP"); current && !current->empty()) {
    desktop = static_cast<std::size_t>((*current)[0]);
  }
  // With 8 values, desktop 1 needs all 8 and starts at index 4; desktop 2 would need 12, so
  // desktop 0 is used.
  if ((desktop + 1) * 4 > areas->size()) desktop = 0;
  const auto* a = areas->data() + desktop * 4;
  if (a[2] <= 0 || a[3] <= 0) return std::nullopt;
  return PixelRect{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
}

}  // namespace platform
