// A window of known pixels for the end-to-end capture tests: pattern_window X Y W H puts an
// override-redirect window at that place whose pixel (x, y) has red (3x + y) & 255, green
// 5y & 255 and blue (x ^ y) & 255; prints "shown" once it is on screen, "press X Y" (window
// coordinates) for every button press it receives, and stays until killed. With a fifth
// argument "noise" the pixels are noise that packs badly instead: noise(x, y) below.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// 0xRRGGBB of the noise pattern's pixel (x, y).
std::uint32_t noise(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = (x * 73856093u) ^ (y * 19349663u);
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return h & 0xFFFFFFu;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "noise")) {
    std::fprintf(stderr, "usage: pattern_window X Y W H [noise]\n");
    return 2;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XSelectInput(dpy, win, ExposureMask | ButtonPressMask);
  XMapRaised(dpy, win);
  std::vector<char> data(static_cast<std::size_t>(w) * h * 4);
  XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                               ZPixmap, 0, data.data(), static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      unsigned long r = (3 * i + j) & 255, g = (5 * j) & 255, b = (i ^ j) & 255;
      unsigned long pixel =
          argc == 6 ? noise(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)) : (r << 16) | (g << 8) | b;
      XPutPixel(image, i, j, pixel);
    }
  }
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  bool announced = false;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == ButtonPress) {
      std::printf("press %d %d\n", ev.xbutton.x, ev.xbutton.y);
      std::fflush(stdout);
    }
    if (ev.type == Expose) {
      XPutImage(dpy, win, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
      XSync(dpy, False);
      if (!announced) {
        std::printf("shown\n");
        std::fflush(stdout);
        announced = true;
      }
    }
  }
}
