// Drives the recording engine on the real platform for the end-to-end tests, until the
// recorder has its own windows:
//   record_probe record FINAL X Y W H BEFORE PAUSE AFTER [--fps N] [--mic SOURCE] [--no-sound]
//                [--moving-window] [--stall-mix]
// records the area (root pixels) for BEFORE seconds, pauses for PAUSE seconds, records AFTER
// more seconds, stops, and prints the saved path. --moving-window puts a window of its own in
// the area and moves it every frame; --stall-mix prints "mixing" when the microphone mix
// begins and waits there a minute (for a test that kills the process during the mix).
//   record_probe clean FOLDER
// runs the start-up clean-up of work files and prints "deleted N placed M".
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/ffmpeg/recording.hpp"
#include "platform/x11/capture.hpp"
#include "record/work_files.hpp"

namespace {

class StallingMix final : public record::RecordingPlatform {
 public:
  platform::FfmpegRecording real;
  bool screen_access() override { return true; }
  void request_screen_access() override {}
  bool microphone_supported() override { return true; }
  bool microphone_access() override { return true; }
  bool clicks_supported() override { return real.clicks_supported(); }
  std::expected<void, std::string> find_display(std::uint32_t id) override { return real.find_display(id); }
  std::expected<std::unique_ptr<record::SampleWriter>, std::string> writer(const record::WriterSpec& spec) override {
    return real.writer(spec);
  }
  std::unique_ptr<record::Stream> stream(const record::StreamConfig& config) override { return real.stream(config); }
  std::expected<bool, std::string> mix(const std::filesystem::path& work, const std::filesystem::path& scratch,
                                       std::chrono::steady_clock::duration limit) override {
    std::printf("mixing\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return real.mix(work, scratch, limit);
  }
};

// A window that crosses the area back and forth, so that every frame changes.
void move_window(int x, int y, int w, int h, std::atomic<bool>& run) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return;
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0x3080e0;
  int size = std::max(16, std::min(w, h) / 4);
  Window win =
      XCreateWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(size), static_cast<unsigned>(size), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(dpy, win);
  XFlush(dpy);
  int step = 0;
  while (run) {
    int span = std::max(1, w - size);
    int offset = (step * 7) % (2 * span);
    if (offset > span) offset = 2 * span - offset;
    XMoveWindow(dpy, win, x + offset, y + (h - size) / 2);
    XFlush(dpy);
    ++step;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "clean") == 0) {
    auto cleaned = record::clean_abandoned_partials(argv[2]);
    std::printf("deleted %llu placed %llu\n", static_cast<unsigned long long>(cleaned.deleted),
                static_cast<unsigned long long>(cleaned.placed));
    return 0;
  }
  if (argc < 10 || std::strcmp(argv[1], "record") != 0) {
    std::fprintf(stderr, "usage: record_probe record FINAL X Y W H BEFORE PAUSE AFTER [options] | clean FOLDER\n");
    return 2;
  }
  record::RecordingOptions o;
  o.path = argv[2];
  o.rect = {std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]), std::atof(argv[6])};
  double before = std::atof(argv[7]), pause = std::atof(argv[8]), after = std::atof(argv[9]);
  bool moving = false, stall = false;
  for (int i = 10; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--fps" && i + 1 < argc) o.fps = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    if (a == "--mic" && i + 1 < argc) {
      o.microphone = true;
      o.microphone_device = argv[++i];
    }
    if (a == "--no-sound") o.system_audio = false;
    if (a == "--moving-window") moving = true;
    if (a == "--stall-mix") stall = true;
  }
  // The display under the area's top-left corner.
  auto displays = capture::x11::X11Capture().displays();
  if (!displays || displays->empty()) {
    std::fprintf(stderr, "no displays\n");
    return 1;
  }
  o.display = displays->front();
  for (const auto& d : *displays) {
    if (o.rect.x >= d.x && o.rect.y >= d.y && o.rect.x < d.x + d.w && o.rect.y < d.y + d.h) o.display = d;
  }

  std::atomic<bool> run{true};
  std::thread mover;
  if (moving) {
    mover = std::thread(move_window, static_cast<int>(o.rect.x), static_cast<int>(o.rect.y),
                        static_cast<int>(o.rect.width), static_cast<int>(o.rect.height), std::ref(run));
  }
  std::shared_ptr<record::RecordingPlatform> pf;
  if (stall) {
    pf = std::make_shared<StallingMix>();
  } else {
    pf = std::make_shared<platform::FfmpegRecording>();
  }
  auto started = record::start(o, pf);
  if (!started) {
    run = false;
    if (mover.joinable()) mover.join();
    std::fprintf(stderr, "start failed: %s\n", started.error().text().c_str());
    return 1;
  }
  auto& rec = **started;
  sleep_s(before);
  if (pause > 0) {
    rec.pause();
    sleep_s(pause);
    rec.resume();
  }
  sleep_s(after);
  std::printf("elapsed %.2f\n", rec.elapsed());
  run = false;
  if (mover.joinable()) mover.join();
  auto saved = rec.stop();
  if (!saved) {
    std::fprintf(stderr, "stop failed: %s\n", saved.error().text().c_str());
    return 1;
  }
  if (auto f = rec.failure()) std::printf("failure %s\n", f->c_str());
  std::printf("saved %s\n", saved->c_str());
  return 0;
}
