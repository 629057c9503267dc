// Our PNG writer: every row filtered with UP, one zlib stream (libdeflate's blocks, or our own
// blocks of literals where they pack as well), chunk CRCs from libdeflate. Screenshots compress
// about as well as with adaptive filtering, and libdeflate is several times faster than zlib at
// the same size.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace png {

enum class Colour { Rgb, Rgba };

// The packing chosen per chunk of rows: where samples show a photograph or noise, blocks of
// literals only, each under a Huffman code made for its piece (as small as level 1 packs them,
// several times faster; a piece that is flat after all gets level 1); level 6 elsewhere.
inline constexpr int AUTO_LEVEL = -1;
inline constexpr int DEFAULT_LEVEL = AUTO_LEVEL;

// Encodes packed RGBA pixels. With Colour::Rgb the fourth byte of every pixel is dropped.
// `pixels_per_metre` goes into pHYs for both axes.
std::expected<std::vector<std::uint8_t>, std::string> encode(const std::uint8_t* rgba, std::size_t size_bytes,
                                                             std::uint32_t width, std::uint32_t height, Colour colour,
                                                             std::uint32_t pixels_per_metre, int level = DEFAULT_LEVEL);

// The same for rows `stride` bytes apart (at least `width` * 4), as a part of a larger picture is
// read in place: `first` points at the part's top-left pixel.
std::expected<std::vector<std::uint8_t>, std::string> encode_rows(const std::uint8_t* first, std::size_t stride,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  Colour colour, std::uint32_t pixels_per_metre,
                                                                  int level = DEFAULT_LEVEL);

// A PNG file around one zlib stream of filtered 8-bit rows: IHDR, a pHYs of `pixels_per_metre`
// for both axes, the stream in IDAT chunks of a mebibyte at most, IEND.
std::vector<std::uint8_t> file_around(std::span<const std::uint8_t> zlib_stream, std::uint32_t width,
                                      std::uint32_t height, Colour colour, std::uint32_t pixels_per_metre);

// Whether every whole 4-byte group has 255 as its fourth byte (true for no group at all).
bool all_opaque(const std::uint8_t* rgba, std::size_t size_bytes);
// The same for `height` rows of `width` pixels, `stride` bytes apart.
bool all_opaque_rows(const std::uint8_t* first, std::size_t stride, std::uint32_t width, std::uint32_t height);

}  // namespace png
