// Prints the X shape of a window as the server holds it, one rectangle a line ("x y w h"),
// the bounding shape first, then a line "input", then the input shape:
//   shape_rects <window id>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  Window xid = std::strtoul(argv[1], nullptr, 0);
  for (int kind : {ShapeBounding, ShapeInput}) {
    if (kind == ShapeInput) std::puts("input");
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, xid, kind, &count, &ordering);
    for (int i = 0; i < count; ++i)
      std::printf("%d %d %d %d\n", rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    if (rects != nullptr) XFree(rects);
  }
  XCloseDisplay(dpy);
  return 0;
}
