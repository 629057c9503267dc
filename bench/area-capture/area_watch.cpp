// One round of an area capture as the user sees it, timed by the screen itself: it starts the
// capture (the shortcut through XTest, or a command such as `flameshot gui`), then reads a patch
// of the screen as fast as the server answers:
//   frozen: the first read where the patch differs from the desktop (the frozen, dimmed picture);
//   ready:  from then on it drags the pointer over the patch every few milliseconds and waits
//           for the patch to change again (the selection drawn over it), which is when the tool
//           took the user's press;
//   plain:  whether any read between the desktop and the frozen picture was one plain colour.
// Then Escape ends the capture. Prints "<frozen ms> <ready ms> <plain reads>" (-1 when a step
// never came within ten seconds).
//
// With "release", on a capture already showing: a press at (x0, y0), a move to (x1, y1), and the
// release as soon as the patch shows the selection there, as a user lets go once they see it.
// Prints the release's time on the monotonic clock in seconds (once the server has it) and the
// ms from the press until the selection showed.
//
//   area_watch <patch x> <patch y> key            (Ctrl+Shift+2)
//   area_watch <patch x> <patch y> run <command> [args…]
//   area_watch <patch x> <patch y> release <x0> <y0> <x1> <y1>
//   area_watch wallpaper                          (a photograph-like desktop: smooth gradients
//                                                  under fine noise, which packs about as badly)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned PATCH = 16;

std::vector<unsigned long> read_patch(Display* dpy, int x, int y, bool* plain) {
  std::vector<unsigned long> px;
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, PATCH, PATCH, AllPlanes, ZPixmap);
  if (image == nullptr) return px;
  px.reserve(PATCH * PATCH);
  *plain = true;
  for (unsigned j = 0; j < PATCH; ++j) {
    for (unsigned i = 0; i < PATCH; ++i) {
      px.push_back(XGetPixel(image, static_cast<int>(i), static_cast<int>(j)) & 0xFFFFFF);
      if (px.back() != px.front()) *plain = false;
    }
  }
  XDestroyImage(image);
  return px;
}

void key(Display* dpy, std::vector<KeySym> keys) {
  for (auto k : keys) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), True, CurrentTime);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, *it), False, CurrentTime);
  XFlush(dpy);
}

// The desktop as a picture that packs as a photograph does: colour gradients with a few bits of
// noise in each channel. The root keeps it after this client has gone.
int wallpaper(Display* dpy) {
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const unsigned w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
  XImage* image =
      XCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, 0, nullptr, w, h, 32, 0);
  if (image == nullptr) return 1;
  image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * h));
  std::uint32_t seed = 12345;
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const unsigned noise = seed >> 24;
      const unsigned r = (x * 255 / w + (noise & 15)) & 0xFF;
      const unsigned g = (y * 255 / h + ((noise >> 4) & 15)) & 0xFF;
      const unsigned b = ((x + y) * 127 / (w + h) + 64 + (noise & 7)) & 0xFF;
      XPutPixel(image, static_cast<int>(x), static_cast<int>(y), (r << 16) | (g << 8) | b);
    }
  }
  Pixmap pixmap = XCreatePixmap(dpy, root, w, h, DefaultDepth(dpy, screen));
  XPutImage(dpy, pixmap, DefaultGC(dpy, screen), image, 0, 0, 0, 0, w, h);
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(dpy, root, pixmap);
  XClearWindow(dpy, root);
  XSetCloseDownMode(dpy, RetainPermanent);
  XCloseDisplay(dpy);
  return 0;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int release(Display* dpy, int px, int py, int x0, int y0, int x1, int y1) {
  XTestFakeMotionEvent(dpy, -1, x0 + 1, y0 + 1, CurrentTime);
  XTestFakeMotionEvent(dpy, -1, x0, y0, CurrentTime);
  XSync(dpy, False);
  bool plain = false;
  const auto before = read_patch(dpy, px, py, &plain);
  const auto t0 = Clock::now();
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeMotionEvent(dpy, -1, x1, y1, CurrentTime);
  XFlush(dpy);
  double shown = -1;
  while (Clock::now() - t0 < std::chrono::seconds(10)) {
    auto now = read_patch(dpy, px, py, &plain);
    if (!now.empty() && now != before) {
      shown = ms_since(t0);
      break;
    }
  }
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  std::printf("%.6f %.1f\n", static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9, shown);
  XCloseDisplay(dpy);
  return shown >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "wallpaper") {
    Display* dpy = XOpenDisplay(nullptr);
    return dpy == nullptr ? 1 : wallpaper(dpy);
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: area_watch X Y key | area_watch X Y run COMMAND [ARGS…] | area_watch X Y release X0 Y0 X1 Y1 | area_watch wallpaper\n");
    return 2;
  }
  const int px = std::atoi(argv[1]), py = std::atoi(argv[2]);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  if (std::string(argv[3]) == "release") {
    if (argc != 8) return 2;
    return release(dpy, px, py, std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]));
  }
  // The pointer rests away from the patch and from where the drag goes.
  XTestFakeMotionEvent(dpy, -1, px + 300, py + 300, CurrentTime);
  XSync(dpy, False);
  bool plain = false;
  const auto desktop = read_patch(dpy, px, py, &plain);

  const auto t0 = Clock::now();
  pid_t child = 0;
  if (std::string(argv[3]) == "key") {
    key(dpy, {XK_Control_L, XK_Shift_L, XK_2});
  } else if (std::string(argv[3]) == "run" && argc > 4) {
    if (posix_spawnp(&child, argv[4], nullptr, nullptr, argv + 4, environ) != 0) return 2;
  } else {
    return 2;
  }

  const auto limit = std::chrono::seconds(10);
  double frozen = -1, ready = -1;
  int plain_reads = 0;
  std::vector<unsigned long> picture;
  while (Clock::now() - t0 < limit) {
    auto now = read_patch(dpy, px, py, &plain);
    if (now == desktop) continue;
    if (plain) {
      ++plain_reads;
      continue;
    }
    frozen = ms_since(t0);
    picture = std::move(now);
    break;
  }
  if (frozen >= 0) {
    // A press above-left of the patch, then moves to below-right of it until the selection shows.
    XTestFakeMotionEvent(dpy, -1, px - 60, py - 60, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XFlush(dpy);
    int step = 0;
    while (Clock::now() - t0 < limit) {
      XTestFakeMotionEvent(dpy, -1, px + 80 + (step++ % 2), py + 80, CurrentTime);
      XFlush(dpy);
      auto now = read_patch(dpy, px, py, &plain);
      if (!now.empty() && now != picture) {
        ready = ms_since(t0);
        break;
      }
    }
  }
  // Escape before the release: the capture ends without a selection being committed.
  key(dpy, {XK_Escape});
  if (frozen >= 0) XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
  if (child > 0) {
    int status = 0;
    for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10'000);
  }
  std::printf("%.1f %.1f %d\n", frozen, ready, plain_reads);
  XCloseDisplay(dpy);
  return frozen >= 0 ? 0 : 1;
}
