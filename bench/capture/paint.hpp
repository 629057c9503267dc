// Shows a picture on the screen for the capture benchmarks: an override-redirect window at the
// top-left corner, mapped, painted and synced before it returns.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "capture/frame.hpp"

// The open connection that keeps the window shown (closing it takes the window away), or null
// without a display.
inline Display* paint(const capture::Frame& f) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return nullptr;
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, f.width, f.height, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect, &attrs);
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
  XImage* image =
      XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0, bgrx.data(), f.width, f.height, 32, 0);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  XPutImage(dpy, win, gc, image, 0, 0, 0, 0, f.width, f.height);
  XSync(dpy, False);
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(dpy, gc);
  return dpy;
}
