// Shows a screenshot-like picture over the whole screen in an override-redirect window, prints
// "shown", and keeps it there until its input closes.
//   paint_screen WIDTH HEIGHT
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "picture.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const auto width = static_cast<std::uint32_t>(std::atoi(argv[1]));
  const auto height = static_cast<std::uint32_t>(std::atoi(argv[2]));
  const auto f = screenshot_like(width, height, 1.0);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, f.width, f.height, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
  XSelectInput(dpy, win, ExposureMask);
  XMapRaised(dpy, win);
  XEvent ev;
  XWindowEvent(dpy, win, ExposureMask, &ev);
  std::vector<char> bgrx(f.pixels.size());
  for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
    bgrx[i] = static_cast<char>(f.pixels[i + 2]);
    bgrx[i + 1] = static_cast<char>(f.pixels[i + 1]);
    bgrx[i + 2] = static_cast<char>(f.pixels[i]);
    bgrx[i + 3] = 0;
  }
  XImage* image = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0, bgrx.data(), f.width,
                               f.height, 32, 0);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  XPutImage(dpy, win, gc, image, 0, 0, 0, 0, f.width, f.height);
  XSync(dpy, False);
  image->data = nullptr;
  XDestroyImage(image);
  std::printf("shown\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  XCloseDisplay(dpy);
  return 0;
}
