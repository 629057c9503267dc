#include "capture/png.hpp"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "capture/frame.hpp"

namespace png {

namespace {

constexpr std::size_t IDAT_CHUNK_BYTES = 1 << 20;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t n) {
  put_u32(out, static_cast<std::uint32_t>(n));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (n > 0) out.insert(out.end(), data, data + n);
  put_u32(out, libdeflate_crc32(0, out.data() + start, n + 4));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

bool all_opaque(const std::uint8_t* rgba, std::size_t size_bytes) {
  const std::size_t groups = size_bytes / 4;
  // Checked in blocks without an early exit per pixel so the loop vectorises.
  constexpr std::size_t BLOCK = 4096;
  for (std::size_t start = 0; start < groups; start += BLOCK) {
    const std::size_t end = std::min(groups, start + BLOCK);
    std::uint8_t all = 255;
    for (std::size_t i = start; i < end; ++i) all &= rgba[i * 4 + 3];
    if (all != 255) return false;
  }
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> encode(const std::uint8_t* rgba, std::size_t size_bytes,
                                                             std::uint32_t width, std::uint32_t height,
                                                             Colour colour, std::uint32_t pixels_per_metre,
                                                             int level) {
  if (width == 0 || height == 0) return std::unexpected(std::string("Invalid image dimensions: the picture is empty"));
  if (width > 0x7fffffffu || height > 0x7fffffffu) {
    return std::unexpected(std::string("Invalid image dimensions: the picture is too large for PNG"));
  }
  const std::size_t src_stride = static_cast<std::size_t>(width) * 4;
  if (size_bytes < src_stride * height) {
    return std::unexpected(std::string("the pixel buffer is shorter than the picture's size"));
  }
  const std::size_t bpp = colour == Colour::Rgb ? 3 : 4;
  const std::size_t row = static_cast<std::size_t>(width) * bpp;

  // Filter UP: each byte minus the byte above it; the first row has nothing above (so it is
  // the same as no filter).
  std::vector<std::uint8_t> filtered((row + 1) * height);
  std::vector<std::uint8_t> prev(row, 0), cur(row);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rgba + y * src_stride;
    if (bpp == 4) {
      std::memcpy(cur.data(), src, row);
    } else {
      for (std::uint32_t x = 0; x < width; ++x) {
        cur[x * 3] = src[x * 4];
        cur[x * 3 + 1] = src[x * 4 + 1];
        cur[x * 3 + 2] = src[x * 4 + 2];
      }
    }
    std::uint8_t* dst = filtered.data() + y * (row + 1);
    dst[0] = 2;
    for (std::size_t i = 0; i < row; ++i) dst[1 + i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    std::swap(prev, cur);
  }

  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) return std::unexpected(std::string("could not start the PNG compressor"));
  std::vector<std::uint8_t> zdata(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
  const std::size_t zsize =
      libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), zdata.data(), zdata.size());
  if (zsize == 0) return std::unexpected(std::string("the PNG compressor ran out of room"));
  filtered = {};

  std::vector<std::uint8_t> out;
  out.reserve(zsize + 128 + (zsize / IDAT_CHUNK_BYTES + 1) * 12);
  static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), SIGNATURE, SIGNATURE + 8);

  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.push_back(8);                             // bit depth
  ihdr.push_back(colour == Colour::Rgb ? 2 : 6);  // colour type
  ihdr.push_back(0);                             // deflate
  ihdr.push_back(0);                             // adaptive filtering
  ihdr.push_back(0);                             // no interlace
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());

  std::vector<std::uint8_t> phys;
  put_u32(phys, pixels_per_metre);
  put_u32(phys, pixels_per_metre);
  phys.push_back(1);  // unit: metre
  put_chunk(out, "pHYs", phys.data(), phys.size());

  for (std::size_t at = 0; at < zsize; at += IDAT_CHUNK_BYTES) {
    put_chunk(out, "IDAT", zdata.data() + at, std::min(IDAT_CHUNK_BYTES, zsize - at));
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace png

namespace capture {

std::expected<std::vector<std::uint8_t>, std::string> to_png(const Frame& frame) {
  const auto colour = png::all_opaque(frame.pixels.data(), frame.pixels.size()) ? png::Colour::Rgb : png::Colour::Rgba;
  return png::encode(frame.pixels.data(), frame.pixels.size(), frame.width, frame.height, colour,
                     pixels_per_metre(frame.display.scale));
}

}  // namespace capture
