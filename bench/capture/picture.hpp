// A screenshot-like picture for the benchmarks: flat window backgrounds, title bars, lines of
// small glyph-like marks, a gradient, icons and a smooth photo area.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "capture/frame.hpp"

// Builds an opaque RGBA test picture in layers, each painted over the one before: the gradient,
// six windows with text, then the photo. The generator has a fixed seed, so the same arguments
// repeat the same random sequence and benchmark runs stay comparable; adding or moving a call to
// it changes everything drawn afterwards. The scale enlarges title bars and text but not the
// windows. Width and height must be at least 3, because the random ranges divide by a third of
// each.
inline capture::Frame screenshot_like(std::uint32_t w, std::uint32_t h, double scale) {
  capture::Frame f;
  f.width = w;
  f.height = h;
  f.display = capture::DisplayInfo{0, 0, w / scale, h / scale, scale, 1, true};
  f.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(42);
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Windows may run off the picture: at a width of 3840 one can start at 2559 and be 2239 wide.
    // Without this check such pixels would land in the next row or past the buffer.
    if (x >= w || y >= h) return;
    auto* p = f.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  // Desktop gradient.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      put(x, y, static_cast<std::uint8_t>(40 + 60 * y / h), static_cast<std::uint8_t>(60 + 40 * x / w), 120);
  // Windows with title bars and text.
  for (int win = 0; win < 6; ++win) {
    const std::uint32_t wx = rng() % (w * 2 / 3), wy = rng() % (h * 2 / 3);
    const std::uint32_t ww = w / 4 + rng() % (w / 3), wh = h / 4 + rng() % (h / 3);
    const std::uint8_t shade = static_cast<std::uint8_t>(230 + rng() % 25);
    for (std::uint32_t y = wy; y < wy + wh; ++y)
      for (std::uint32_t x = wx; x < wx + ww; ++x) put(x, y, shade, shade, shade);
    for (std::uint32_t y = wy; y < wy + 28 * scale; ++y)
      for (std::uint32_t x = wx; x < wx + ww; ++x) put(x, y, 60, 64, 72);
    // Lines of glyphs: short runs of dark pixels with anti-aliased edges.
    for (std::uint32_t line = wy + 40 * scale; line + 14 * scale < wy + wh; line += 22 * scale) {
      std::uint32_t x = wx + 12;
      while (x + 20 < wx + ww - 12) {
        const std::uint32_t word = 3 + rng() % 9;
        for (std::uint32_t c = 0; c < word; ++c) {
          const std::uint32_t glyph = rng();
          for (std::uint32_t gy = 0; gy < 12 * scale; ++gy)
            for (std::uint32_t gx = 0; gx < 7 * scale; ++gx) {
              // Two rows share each bit offset and the next pair shifts by one, so row 4, column 3
              // reads bit 5. The modulo keeps the shift below the word's 32 bits.
              const unsigned bit = (glyph >> ((gy / 2 + gx) % 31)) & 1;
              if (bit) {
                // Stays between 20 and 109, so the 10 added to blue still fits a byte.
                const std::uint8_t v = static_cast<std::uint8_t>(20 + (gx * 37 + gy * 11) % 90);
                put(x + gx, line + gy, v, v, static_cast<std::uint8_t>(v + 10));
              }
            }
          x += static_cast<std::uint32_t>(8 * scale);
        }
        x += static_cast<std::uint32_t>(6 * scale);
        // About one word in seven ends its line early, which gives lines of uneven length.
        if (rng() % 7 == 0) break;
      }
    }
  }
  // A photo: smooth colour fields with a little noise.
  const std::uint32_t px = w / 2, py = h / 2, pw = w / 3, ph = h / 3;
  for (std::uint32_t y = py; y < py + ph; ++y)
    for (std::uint32_t x = px; x < px + pw; ++x) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      // Noise from -3 to 3. With the widest swing of 100 around 128 the channels stay within 25
      // and 231, so the casts never wrap.
      const int n = static_cast<int>(rng() % 7) - 3;
      put(x, y, static_cast<std::uint8_t>(128 + 100 * std::sin(u * 9) + n),
          static_cast<std::uint8_t>(128 + 90 * std::cos(v * 7 + u * 3) + n),
          static_cast<std::uint8_t>(128 + 80 * std::sin((u + v) * 5) + n));
    }
  return f;
}
