// What a picture file is and how large it says it is, read from its first bytes only, so that a
// picture too large to open is refused before a single pixel is decoded. Also the two small
// readers of our own: BMP pixels and the orientation a JPEG's EXIF block records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "capture/frame.hpp"

namespace pictures {

enum class Format { Png, Jpeg, Gif, Webp, Tiff, Bmp };

// The format by content: the first bytes of the file (8 KiB is plenty).
std::optional<Format> sniff(std::span<const std::uint8_t> head);

struct Header {
  Format format = Format::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Pixels per metre recorded in the file (PNG pHYs with its metre unit), 0 when none.
  std::uint32_t pixels_per_metre = 0;
};

// The format and the size the file declares; none when the bytes are not a picture of the six
// formats or its header is cut short. Never reads past `bytes`.
std::optional<Header> read_header(std::span<const std::uint8_t> bytes);

// EXIF orientation of a JPEG (1 to 8), 1 when it records none or none that is valid.
int jpeg_orientation(std::span<const std::uint8_t> bytes);

// Turns a decoded picture upright for an EXIF orientation (2 to 8 mirror and turn; the others
// leave it as it is). Orientations 5 to 8 swap width and height.
capture::Frame apply_orientation(capture::Frame frame, int orientation);

// Decodes an uncompressed BMP (1, 4, 8, 24 or 32 bits, or 16 and 32 bits with bit fields) to
// RGBA. Fails with a description for anything else or cut-short data.
std::expected<capture::Frame, std::string> decode_bmp(std::span<const std::uint8_t> bytes);

}  // namespace pictures
