// Pictures of the library: dimensions read from a header alone, decoding within fixed bounds
// (pixel count, memory), the density a PNG was written at, and fitting into a box in points.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/frame.hpp"

namespace history {

inline constexpr std::uint64_t MAX_PIXELS = 50'000'000;
inline constexpr std::uint64_t DECODE_MEMORY_LIMIT = 512ull * 1024 * 1024;
inline constexpr std::size_t READ_CHUNK = 8 * 1024;

// Width and height from the header of the decoder the extension names (a JPEG under a .png
// name gives none); none for anything that cannot be read.
struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<Dimensions> header_dimensions(const std::filesystem::path& path);

// A decoded picture, RGBA rows packed.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes an open file (PNG, JPEG or GIF's first frame), choosing the decoder by its signature.
// Pictures over 50,000,000 pixels are refused from their header: "That picture is too large to
// open in Kinbolt ({w} by {h})."; every other failure is "could not read that capture: {why}".
std::expected<Decoded, std::string> decode_bounded(int fd);

// Decodes PNG bytes made by us (a thumbnail), within the same bounds.
std::expected<Decoded, std::string> decode_png_bytes(const std::vector<std::uint8_t>& png);

// Pixels per point a PNG was written at (its pHYs density over 72 dpi, to the nearest quarter),
// when within 1 to 4; else 1.
double density_scale(const std::filesystem::path& path);

// The frame made to fit a box of `box` points at its scale (never enlarged), triangle filter.
std::expected<capture::Frame, std::string> fit(const capture::Frame& frame, double box);

// Reads and decodes a capture with its density; the display is made up from the picture.
std::expected<capture::Frame, std::string> load(const std::filesystem::path& path);

}  // namespace history
