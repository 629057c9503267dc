// Copying a part of a video file into a new MP4 without decoding: the compressed samples keep
// their coding, and the index goes in front.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

namespace platform::ffmpeg {

enum class Stopped { Cancelled };

struct CopyPart {
  double from_s = 0;  // the key frame the pictures start at; the file's time 0
  double end_s = 0;   // pictures shown from here on, and sound from here on, are left out
  std::function<void(double fraction)> progress;
  std::function<bool()> cancelled;
};

// Writes the part of `source` into `target`. An error is the system's text, so a full disk
// reads "No space left on device".
std::expected<void, std::variant<Stopped, std::string>> copy_part(const std::filesystem::path& source,
                                                                  const std::filesystem::path& target,
                                                                  const CopyPart& part);

}  // namespace platform::ffmpeg
