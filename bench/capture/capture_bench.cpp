// Capture-to-file of a full 3840x2160 display: our back end, crop-free frame and saving,
// against maim, scrot and ImageMagick's import on the same X server. The display must show a
// screenshot-like picture: this program paints one in a window covering the screen first.
//   capture_bench FOLDER
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/output.hpp"
#include "paint.hpp"
#include "picture.hpp"
#include "platform/x11/capture.hpp"

// Times the project's own capture and save inside this process, then runs each rival tool as a
// child process and compares the best times. The picture is painted before the first grab, and its
// connection stays open until the last tool has finished, so all of them capture the same screen.
// The project's time is the best of five rounds and a tool's the best of three. Tools that on_path
// does not find are reported and skipped, and time_tool supplies the times of the rest.
extern char** environ;

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Walks PATH one colon at a time. In "/usr/bin:/bin" the first find stops at 8, so the first
// folder is characters 0 to 7 and the next search starts at 9. Empty entries are skipped, and an
// unset PATH finds nothing.
bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= p.size()) {
    const std::size_t end = p.find(':', start);
    const auto dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((std::filesystem::path(dir) / tool).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Milliseconds from spawning the tool until it has exited, so process start-up counts too. A
// failed spawn, a signal or a non-zero exit gives no value, which keeps a quick failure from
// passing as a fast run. The pointers in args borrow the caller's strings, and posix_spawnp needs
// the null at the end.
std::optional<double> time_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return ms_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path folder = argv[1];
  const auto picture = screenshot_like(3840, 2160, 1.0);
  Display* shown = paint(picture);
  if (shown == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }

  capture::x11::X11Capture back_end;
  output::SaveSettings settings;
  settings.save_folder = folder.string();
  settings.filename_template = "kinbolt";
  // The huge start value lets the first round become the best so far.
  double ours = 1e18, grab = 0, save = 0, first = 0;
  for (int i = 0; i < 5; ++i) {
    const auto t = std::chrono::steady_clock::now();
    auto frames = back_end.capture_all(capture::Cursor::Hidden);
    if (!frames || frames->empty()) {
      std::fprintf(stderr, "capture failed\n");
      return 1;
    }
    const double grabbed = ms_since(t);
    auto saved = output::to_disk(frames->front(), settings);
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().chain().c_str());
      return 1;
    }
    if (i == 0) first = ms_since(t);
    // All three figures come from the round with the lowest total, not from the lowest of each
    // part, so they add up: a 50 ms round with a 12 ms grab leaves 38 ms for saving.
    if (ms_since(t) < ours) ours = ms_since(t), grab = grabbed, save = ours - grabbed;
    // Deleted only after the times are read, so the removal is not counted.
    std::filesystem::remove(*saved);
  }
  // The first capture of a run also opens the connection and has the server map the segment.
  std::printf(
      "capture-to-file 3840x2160: kinbolt %.0f ms (grab %.0f ms, encode and save %.0f ms); first of the run %.0f ms\n",
      ours, grab, save, first);

  struct Peer {
    std::string name;
    std::vector<std::string> argv;
  };
  // The tools share one output file, so scrot needs -o to overwrite what an earlier tool left
  // there.
  const std::string out = (folder / "peer.png").string();
  const Peer peers[] = {
      {"maim", {"maim", out}},
      {"scrot", {"scrot", "-o", out}},
      {"import", {"import", "-window", "root", out}},
  };
  std::optional<double> fastest;
  std::string fastest_name;
  for (const auto& peer : peers) {
    if (!on_path(peer.argv[0])) {
      std::printf("  %s: not installed\n", peer.name.c_str());
      continue;
    }
    std::optional<double> best;
    for (int i = 0; i < 3; ++i) {
      auto t = time_tool(peer.argv);
      if (t && (!best || *t < *best)) best = t;
    }
    if (!best) {
      std::printf("  %s: failed\n", peer.name.c_str());
      continue;
    }
    // Above 1 means the tool was slower: 150 ms against our 50 ms prints 3.00x.
    std::printf("  %s %.0f ms (%.2fx kinbolt's time)\n", peer.name.c_str(), *best, *best / ours);
    if (!fastest || *best < *fastest) fastest = best, fastest_name = peer.name;
  }
  if (fastest) {
    std::printf("capture-to-file: %.2fx faster than the fastest peer (%s) (goal >= 3x)\n", *fastest / ours,
                fastest_name.c_str());
  }
  XCloseDisplay(shown);
  return 0;
}
