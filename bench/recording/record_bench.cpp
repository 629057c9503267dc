// Recording and fast-start benchmarks, each side by side with its peer in one run:
//   record_bench record SECONDS FPS OUT.mp4   records 1920x1080 at the top-left of the display
//                                             with the computer's sound; prints the frames kept
//                                             and the processor seconds it used
//   record_bench faststart FILE               moves FILE's index to the front; prints seconds
//   record_bench mover                        slides a window across the area until killed
#include <X11/Xlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/ffmpeg/recording.hpp"
#include "platform/x11/capture.hpp"
#include "record/faststart.hpp"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "mover") == 0) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return 1;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0x2060c0;
    Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 300, 400, 400, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy, win);
    for (int x = 0;; x = (x + 23) % 1500) {
      XMoveWindow(dpy, win, x, 300);
      XFlush(dpy);
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  }
  if (argc == 3 && std::strcmp(argv[1], "faststart") == 0) {
    auto began = std::chrono::steady_clock::now();
    auto moved = record::faststart::rewrite(argv[2]);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!moved) {
      std::fprintf(stderr, "faststart failed: %s\n", moved.error().c_str());
      return 1;
    }
    std::printf("%.3f\n", s);
    return 0;
  }
  if (argc != 5 || std::strcmp(argv[1], "record") != 0) {
    std::fprintf(stderr, "usage: record_bench record SECONDS FPS OUT.mp4 | faststart FILE\n");
    return 2;
  }
  record::RecordingOptions o;
  o.path = argv[4];
  o.fps = static_cast<std::uint32_t>(std::atoi(argv[3]));
  o.rect = {0, 0, 1920, 1080};
  auto displays = capture::x11::X11Capture().displays();
  if (!displays || displays->empty()) return 1;
  o.display = displays->front();
  double cpu0 = cpu_seconds();
  auto rec = platform::start_recording(o);
  if (!rec) {
    std::fprintf(stderr, "start failed: %s\n", rec.error().text().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
  auto saved = (*rec)->stop();
  if (!saved) {
    std::fprintf(stderr, "stop failed: %s\n", saved.error().text().c_str());
    return 1;
  }
  std::printf("%.2f\n", cpu_seconds() - cpu0);
  return 0;
}
