// Pictures from inside a video file, upright and as sRGB RGBA: seek to the key frame at or
// before a time, decode forward, and take the picture shown at that time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::ffmpeg {

// Tightly packed RGBA, rows from the top, alpha 255.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

class FrameReader {
 public:
  // Opens the first video track. Pictures come out no larger than max_width × max_height
  // (aspect kept, never enlarged), after the stream's rotation is applied.
  static std::expected<std::unique_ptr<FrameReader>, std::string> open(const std::filesystem::path& path,
                                                                       std::uint32_t max_width,
                                                                       std::uint32_t max_height);
  virtual ~FrameReader() = default;

  // The picture shown at `seconds`: the last one presented at or before it; the first one for
  // an earlier time and the last one for a time past the end. Times asked in rising order
  // decode forward without seeking.
  virtual std::expected<Rgba, std::string> at(double seconds) = 0;
};

}  // namespace platform::ffmpeg
