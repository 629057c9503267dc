// Watches a patch of the screen for the end-to-end tests: patch_watch X Y W H reads that patch
// of the root window as fast as the X server answers and prints one line each time it changes:
// "<ms since start> plain <rgb hex>" when every pixel of the patch has one colour, else
// "<ms> mixed <first pixel's rgb hex>". Prints "watching" once the first patch is read, and
// stops when its standard input closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: patch_watch X Y W H\n");
    return 2;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  auto w = static_cast<unsigned>(std::atoi(argv[3])), h = static_cast<unsigned>(std::atoi(argv[4]));
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  Window root = DefaultRootWindow(dpy);
  auto started = std::chrono::steady_clock::now();
  std::vector<unsigned long> last;
  bool announced = false;
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 0) > 0) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
    XImage* image = XGetImage(dpy, root, x, y, w, h, AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    std::vector<unsigned long> now;
    now.reserve(static_cast<std::size_t>(w) * h);
    bool plain = true;
    for (unsigned j = 0; j < h; ++j) {
      for (unsigned i = 0; i < w; ++i) {
        now.push_back(XGetPixel(image, static_cast<int>(i), static_cast<int>(j)) & 0xFFFFFF);
        if (now.back() != now.front()) plain = false;
      }
    }
    XDestroyImage(image);
    if (now != last) {
      auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      std::printf("%.1f %s %06lx\n", ms, plain ? "plain" : "mixed", now.front());
      last = std::move(now);
    }
    if (!announced) {
      std::printf("watching\n");
      announced = true;
    }
    std::fflush(stdout);
  }
  XCloseDisplay(dpy);
  return 0;
}
