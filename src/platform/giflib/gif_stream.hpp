// Writing GIF89a files block by block through giflib: the header, a logical screen with a
// two-entry black global table, the looping extension, then frames that each carry their own
// palette, and the trailer. The bytes go to a sink of our own (a buffered file, a byte buffer), so
// the file's creation and permissions stay ours.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::giflib {

// Receives the encoded bytes in order; an error text (the system's, for a file) stops the GIF.
using Sink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

// One frame as the file stores it. The palette is RGB triples, at most 256 of them; it is padded
// with black to a power of two of at least 2 entries. `indices` holds width × height palette
// indices, row by row.
struct Frame {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> indices;
  std::optional<std::uint8_t> transparent;
  std::uint16_t delay_cs = 0;  // hundredths of a second
};

class Stream {
 public:
  // Writes the header, the logical screen, the global table and the loop extension (0 = forever).
  static std::expected<Stream, std::string> start(Sink sink, std::uint16_t width, std::uint16_t height,
                                                  std::uint16_t loop_count = 0);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  // Graphic control (disposal 1: keep), image descriptor with the local table, LZW image data.
  // The indices are consumed.
  std::expected<void, std::string> frame(Frame&& frame);
  // The trailer; the stream is closed afterwards.
  std::expected<void, std::string> finish();

  struct State;

 private:
  explicit Stream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::giflib
