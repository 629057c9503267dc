// A PNG file taken as it was made elsewhere: checked through to its last row without building
// its pixels, and written again with our own density chunk and nothing else around its image data.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace png {

struct Checked {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 8-bit RGB or RGBA, not interlaced: the form `with_density` keeps as it is.
  bool plain = false;
};

// Reads the header and, for a plain file, every chunk's CRC and the whole image data: it must
// inflate to exactly the picture's rows, each with a known filter, and end with IEND. A picture
// whose RGBA pixels would take more than `max_rgba_bytes` is refused from its header. Other
// forms (grey, palette, 16-bit, interlaced) are only read up to their header: their pixels come
// from a real decoder, which checks them. Errors are the reason alone.
std::expected<Checked, std::string> check(std::span<const std::uint8_t> file, std::uint64_t max_rgba_bytes);

// The checked plain file again: its IHDR, a pHYs of `pixels_per_metre` on both axes, its IDAT
// chunks as they are, IEND. Other ancillary chunks are left out.
std::vector<std::uint8_t> with_density(std::span<const std::uint8_t> file, std::uint32_t pixels_per_metre);

// The PNG files laid back to back in `body`, each up to the end of its IEND chunk. Bytes that do
// not make a whole file (no signature, a chunk cut short, no IEND) are the last file as they are,
// for `check` to refuse; a body that is one file, whole or not, gives itself.
std::vector<std::span<const std::uint8_t>> files(std::span<const std::uint8_t> body);

struct Joined {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Strips of one picture, top to bottom, as one file: each must be a plain file of the first's
// width and form and pass `check`, and the whole picture is held to `max_rgba_bytes`. The file is
// IHDR, a pHYs of `pixels_per_metre`, the strips' image data as one zlib stream, IEND. A strip's
// deflate blocks are kept as they are; only a strip whose first row was filtered against the row
// above it (which a file of its own reads as zeros) has its rows packed again. Errors name the
// strip when there are several.
std::expected<Joined, std::string> join(std::span<const std::span<const std::uint8_t>> strips,
                                        std::uint32_t pixels_per_metre, std::uint64_t max_rgba_bytes);

}  // namespace png
