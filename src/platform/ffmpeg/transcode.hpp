// Decoding a video's pictures and sound from a time on, and encoding a new MP4 from them, for
// the re-encoding way of the trim. The rules (which picture goes where, where the sound is cut)
// belong to the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::ffmpeg {

// A decoded picture, owned.
struct Picture;
struct PictureFree {
  void operator()(Picture* p) const;
};
using PictureRef = std::unique_ptr<Picture, PictureFree>;

struct Decoded {
  double time_s = 0;  // presentation time in the source
  PictureRef picture;
};

// What the encoder takes over from the source's pictures.
struct PictureFormat {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 30;
  bool hevc = false;
  std::vector<std::uint8_t> display_matrix;  // the stream's rotation, copied as it is
  int color_space = 2, color_range = 0, color_primaries = 2, color_transfer = 2;  // unspecified
};

// Sound rate and channels of everything decoded and encoded here.
inline constexpr int SOUND_RATE = 48000;
inline constexpr int SOUND_CHANNELS = 2;

class PictureReader {
 public:
  // Opens the first video track and seeks to the key frame at or before `from_s`.
  static std::expected<std::unique_ptr<PictureReader>, std::string> open(const std::filesystem::path& path,
                                                                         double from_s);
  virtual ~PictureReader() = default;
  virtual const PictureFormat& format() const = 0;
  // The next picture in presentation order; none at the end.
  virtual std::expected<std::optional<Decoded>, std::string> next() = 0;
};

struct SoundChunk {
  double time_s = 0;           // of the first sample frame, in the source
  std::vector<float> samples;  // interleaved stereo at 48 kHz
  std::size_t frames() const { return samples.size() / SOUND_CHANNELS; }
};

class SoundReader {
 public:
  // All of the file's sound, mixed to stereo 48 kHz, from the packet at or before `from_s`.
  // None when the file has no sound track.
  static std::expected<std::unique_ptr<SoundReader>, std::string> open(const std::filesystem::path& path,
                                                                       double from_s);
  virtual ~SoundReader() = default;
  virtual std::expected<std::optional<SoundChunk>, std::string> next() = 0;
};

// Writes H.264 (HEVC when the format says so) with the recordings' settings — no frame
// reordering, a key frame at least every 2 s — and AAC at 48 kHz, index in front.
class PartWriter {
 public:
  static std::expected<std::unique_ptr<PartWriter>, std::string> open(const std::filesystem::path& path,
                                                                      const PictureFormat& format, bool sound);
  virtual ~PartWriter() = default;
  // Encodes a picture shown from `at_s` (the new file's time).
  virtual std::expected<void, std::string> picture(const Picture& picture, double at_s) = 0;
  // Appends sound frames; a gap before `at_s` is filled with silence.
  virtual std::expected<void, std::string> sound(std::span<const float> interleaved, double at_s) = 0;
  // Drains the encoders; the last picture lasts until `end_s`; writes the index.
  virtual std::expected<void, std::string> finish(double end_s) = 0;
};

}  // namespace platform::ffmpeg
