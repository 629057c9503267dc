/*
 * Builds a complete PNG in memory in one pass. The pixels are checked against the size, copied
 * into scanlines with a filter byte each, and deflated by libdeflate into one zlib stream. That
 * stream is then wrapped with a header and a density in chunks that carry their own length and
 * checksum. Nothing is kept between calls, and the failures checked for come back as text in the
 * result.
 */
#include "upload/test_picture.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace upload {
namespace {

// PNG stores its integers with the highest byte first, whatever the machine's own order: 258 goes
// out as 00 00 01 02.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The length counts the data alone, while the CRC covers the type and the data. That is why
// crc_from is taken after the length is written.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t crc_from = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, libdeflate_crc32(0, out.data() + crc_from, out.size() - crc_from));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                                 std::span<const std::uint8_t> rgba, double scale) {
  // PNG limits each side to 2^31-1 and does not allow zero.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    return std::unexpected("empty or oversized picture");
  // The row loop indexes rgba without checks and relies on this exact match.
  if (rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return std::unexpected("pixel data does not match the size");
  bool opaque = true;
  for (std::size_t i = 3; i < rgba.size(); i += 4) opaque = opaque && rgba[i] == 255;
  const std::size_t channels = opaque ? 3 : 4;

  std::vector<std::uint8_t> raw;
  raw.reserve((width * channels + 1) * static_cast<std::size_t>(height));
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
      raw.insert(raw.end(), rgba.begin() + at, rgba.begin() + at + channels);
    }
  }
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(6), &libdeflate_free_compressor);
  if (!compressor) return std::unexpected("out of memory");
  // The bound is the largest output this input can give, so the buffer has room whatever the
  // pixels are.
  std::vector<std::uint8_t> idat(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
  const std::size_t n = libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), idat.data(), idat.size());
  if (n == 0) return std::unexpected("compression failed");
  idat.resize(n);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  // Bit depth 8, then colour type 2 (RGB) or 6 (RGBA), which must agree with the channels copied
  // into each row.
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(opaque ? 2 : 6), 0, 0, 0});
  put_chunk(png, "IHDR", ihdr);
  // An inch is 0.0254 m, so scale 1 gives 72 / 0.0254 = 2834.6, rounded to 2835, and scale 2 gives
  // 5669.
  const auto per_metre = static_cast<std::uint32_t>(std::lround(72.0 * std::max(scale, 1.0) / 0.0254));
  std::vector<std::uint8_t> phys;
  put_u32(phys, per_metre);
  put_u32(phys, per_metre);
  phys.push_back(1);  // unit: metre
  put_chunk(png, "pHYs", phys);
  put_chunk(png, "IDAT", idat);
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace upload
