// Reading back the pictures the capture code writes.
#pragma once

#include <spng.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame.hpp"

namespace capture_test {

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::uint8_t colour_type = 0;
  // Both stay empty when the file carries no pHYs chunk, so a test can tell a missing density from
  // a written one.
  std::optional<std::uint32_t> ppm_x, ppm_y;
  std::vector<std::uint8_t> rgba;
};

// Gives nothing when the header or the pixels cannot be read; a missing density is no failure. The
// context is freed on both the failing and the normal way out.
inline std::optional<Decoded> decode_png(const std::string& bytes) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  Decoded d;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx, &ihdr) != 0) {
    spng_ctx_free(ctx);
    return std::nullopt;
  }
  d.width = ihdr.width;
  d.height = ihdr.height;
  d.colour_type = ihdr.color_type;
  spng_phys phys{};
  if (spng_get_phys(ctx, &phys) == 0) {
    d.ppm_x = phys.ppu_x;
    d.ppm_y = phys.ppu_y;
  }
  std::size_t size = 0;
  // RGBA8 is asked for whatever colour type the file has, so the result has four bytes a pixel and
  // compares directly with a frame's pixels.
  spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  d.rgba.resize(size);
  const int rc = spng_decode_image(ctx, d.rgba.data(), size, SPNG_FMT_RGBA8, 0);
  spng_ctx_free(ctx);
  if (rc != 0) return std::nullopt;
  return d;
}

// A picture with structure: gradients, flat areas and a few sharp edges.
inline capture::Frame pattern(std::uint32_t w, std::uint32_t h, double scale = 1.0, std::uint8_t alpha = 255) {
  capture::Frame f;
  f.width = w;
  f.height = h;
  f.display.scale = scale;
  f.display.w = w / scale;
  f.display.h = h / scale;
  f.display.primary = true;
  f.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = f.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // The cast keeps the low eight bits, so column 40 of row 0 gives 280 - 256 = 24.
      p[0] = static_cast<std::uint8_t>(x * 7 + y);
      p[1] = static_cast<std::uint8_t>((x / 16 + y / 16) % 2 ? 240 : 30);
      p[2] = static_cast<std::uint8_t>(y * 3);
      p[3] = alpha;
    }
  }
  return f;
}

}  // namespace capture_test
