// Animated GIFs from runs of equally sized RGBA frames sampled at a fixed rate. After the first
// frame, each GIF frame holds only the rectangle that changed since the previous sampled frame,
// with its unchanged pixels transparent; a sampled frame without change adds no GIF frame but
// lengthens the one before. Each frame has its own palette: exact up to 255 colours, NeuQuant's
// 255 beyond. Palettes are chosen in parallel batches; frames are written strictly in order with
// delays taken from the sample clock, so rounding never adds up. The file loops forever.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/giflib/gif_stream.hpp"
#include "record/clip.hpp"

namespace gif {

struct Rect {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const Rect&) const = default;
};

// One GIF frame to be: the RGBA bytes of its rectangle (an unchanged pixel is all zero, a changed
// one keeps its colour with alpha 255) and the number of the sampled frame it comes from.
struct Change {
  std::vector<std::uint8_t> pixels;
  std::uint32_t index = 0;
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  // The change of `frame` (rows of `row_length` pixels) inside `rect`; without a previous frame
  // every pixel is kept.
  static Change of(const std::uint8_t* previous, std::span<const std::uint8_t> frame, std::uint32_t row_length,
                   Rect rect, std::uint32_t index);

  // The frame as the file stores it: palette, indices, transparency (index 255 when any pixel is
  // unchanged). The delay is set when it is written.
  std::expected<platform::giflib::Frame, std::string> colours() const;
};

// The bounding box of the pixels that differ (all four bytes compared exactly) between two frames
// of rows of `row_length` pixels; none when they are equal.
std::optional<Rect> changed(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> frame,
                            std::uint32_t row_length);

// The part's frame count at a rate: ceil(seconds × fps − 0.0001), at least 1 (a rate of 0 counts
// as 1).
std::uint32_t frame_count(double seconds, std::uint32_t fps);

// Hundredths of a second that sampled frame `index` shows until frame `next` replaces it:
// round(100 × next / fps) − round(100 × index / fps), halves rounded up.
std::uint64_t delay_cs(std::uint32_t index, std::uint32_t next, std::uint32_t fps);

// The processors this process may run on (2 when that cannot be told), at most 8.
unsigned worker_threads();

// One GIF being built: takes sampled frames in order, holds at most `threads` + 1 changes.
class Writer {
 public:
  Writer(platform::giflib::Stream stream, std::uint32_t width, std::uint32_t height, unsigned threads,
         std::uint32_t fps);

  // The next sampled frame (width × height × 4 RGBA bytes).
  std::expected<void, std::string> add(std::span<const std::uint8_t> frame);
  // Writes the pending changes but the last `keep` (0 or 1), building their palettes in parallel.
  std::expected<void, std::string> write(std::size_t keep);
  // Writes everything pending and the trailer.
  std::expected<void, std::string> finish();

  std::uint32_t seen() const { return seen_; }

 private:
  platform::giflib::Stream stream_;
  std::vector<std::uint8_t> previous_;
  std::vector<Change> pending_;
  std::uint32_t width_;
  std::uint32_t height_;
  unsigned threads_;
  std::uint32_t fps_;
  std::uint32_t seen_ = 0;
};

// Hands sampled frames over one by one, in order; an error stops the reading and is its result.
using FrameSink = std::function<std::expected<void, record::clip::WorkError>(std::span<const std::uint8_t>)>;

// Reads `count` frames of a recording, frame k at start + k / fps seconds, each width × height
// RGBA, into the sink on the calling thread; raises the job's progress and ends with Cancelled
// once the job's cancel flag is set.
using FrameReader = std::function<std::expected<void, record::clip::WorkError>(
    const std::filesystem::path& video, double start, std::uint32_t fps, std::uint32_t count, std::uint32_t width,
    std::uint32_t height, record::clip::Work& work, const FrameSink& sink)>;

// Writes the GIF of the part [start, end] of a recording into a new file at `out` (created 0666
// less the umask; an existing file is never replaced). Gives the finished file's size in bytes.
std::expected<std::uint64_t, record::clip::WorkError> encode(const FrameReader& reader,
                                                             const std::filesystem::path& video,
                                                             const std::filesystem::path& out, double start, double end,
                                                             std::uint32_t width, std::uint32_t height,
                                                             std::uint32_t fps, record::clip::Work& work);

// The byte length of the GIF that `encode` would write for these frames, built in memory.
std::expected<std::uint64_t, std::string> gif_bytes(std::span<const std::vector<std::uint8_t>> frames,
                                                    std::uint32_t width, std::uint32_t height, std::uint32_t fps);
// The same GIF's bytes, for callers that keep them.
std::expected<std::vector<std::uint8_t>, std::string> gif_in_memory(std::span<const std::vector<std::uint8_t>> frames,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::uint32_t fps);

}  // namespace gif
