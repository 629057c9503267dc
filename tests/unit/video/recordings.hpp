// Test recordings made with the ffmpeg command line, shaped like the application's own
// (H.264 without B-frames, a key frame every 2 s, AAC at 48 kHz), or varied on purpose.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace recordings {

// A program's full path from PATH (the test runner starts programs by path).
inline std::string tool(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= path.size();) {
    auto end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    auto candidate = std::filesystem::path(path.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return name;
}

struct Shape {
  double seconds = 6;
  int width = 320;
  int height = 240;
  int fps = 30;
  int b_frames = 0;
  bool sound = true;
  bool video = true;
  int rotate = 0;  // display rotation in degrees, written as the stream's matrix
  std::string pattern = "testsrc2";
};

// Makes the file; fails the test when ffmpeg does not.
inline void make(const std::filesystem::path& out, const Shape& shape = {}) {
  auto secs = std::to_string(shape.seconds);
  std::vector<std::string> argv = {tool("ffmpeg"), "-hide_banner", "-nostdin", "-y", "-v", "error"};
  if (shape.video) {
    argv.insert(argv.end(),
                {"-f", "lavfi", "-i",
                 shape.pattern + "=size=" + std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                     ":rate=" + std::to_string(shape.fps) + ":duration=" + secs});
  }
  if (shape.sound) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + secs});
  }
  if (shape.video) {
    auto gop = std::to_string(shape.fps * 2);
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-bf", std::to_string(shape.b_frames), "-g",
                             gop, "-keyint_min", gop, "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
  }
  if (shape.sound) argv.insert(argv.end(), {"-c:a", "aac", "-ar", "48000", "-ac", "2", "-b:a", "128k"});
  auto plain = shape.rotate ? out.string() + ".plain.mp4" : out.string();
  argv.push_back(plain);
  auto made = test_support::run_program(argv, {});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  if (shape.rotate) {
    // FFmpeg 5.1 writes the rotation matrix only when the stream is copied.
    auto rotated =
        test_support::run_program({tool("ffmpeg"), "-hide_banner", "-nostdin", "-y", "-v", "error", "-i", plain, "-c",
                                   "copy", "-metadata:s:v:0", "rotate=" + std::to_string(shape.rotate), out.string()},
                                  {});
    ASSERT_EQ(rotated.exit_code, 0) << rotated.err;
    std::filesystem::remove(plain);
  }
}

}  // namespace recordings

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>

namespace recordings {

// The stream durations ffprobe reports, by codec type ("video", "audio").
inline std::map<std::string, double> durations(const std::filesystem::path& file) {
  auto probe = test_support::run_program(
      {tool("ffprobe"), "-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "csv=p=0", file.string()},
      {});
  std::map<std::string, double> out;
  for (const auto& line : test_support::lines_of(probe.out)) {
    auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    try {
      out[line.substr(0, comma)] = std::stod(line.substr(comma + 1));
    } catch (...) {
    }
  }
  return out;
}

// Peak signal-to-noise ratio of two RGBA pictures of one size, over the colour channels.
inline double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// The first picture ffmpeg itself shows at `seconds` (rotation applied), as RGBA from BT.709 limited
// range, with the chroma interpolation the application uses.
inline std::vector<std::uint8_t> ffmpeg_rgba(const std::filesystem::path& file, double seconds) {
  auto out = file.string() + ".rgba";
  auto made = test_support::run_program(
      {tool("ffmpeg"), "-hide_banner", "-nostdin", "-y", "-v", "error", "-ss", std::to_string(seconds), "-i",
       file.string(), "-frames:v", "1", "-vf",
       "scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=bilinear+accurate_rnd+full_chroma_int,format=rgba",
       "-f", "rawvideo", out},
      {});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  auto bytes = test_support::read_file(out);
  std::filesystem::remove(out);
  return {bytes.begin(), bytes.end()};
}

}  // namespace recordings
