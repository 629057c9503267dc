// Encodes a 5120x2880 screenshot-like picture with our PNG writer and with libpng at its
// defaults; prints time and size of each and the ratios.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "capture/frame.hpp"
#include "capture/png.hpp"
#include "picture.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::vector<std::uint8_t> libpng_default(const capture::Frame& f) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, f.width, f.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, capture::pixels_per_metre(f.display.scale), capture::pixels_per_metre(f.display.scale),
               PNG_RESOLUTION_METER);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // RGBA in, RGB out, as ours writes opaque pictures
  for (std::uint32_t y = 0; y < f.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(f.pixels.data() + static_cast<std::size_t>(y) * f.width * 4));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

template <class F>
std::pair<double, std::size_t> best_of(int runs, F fn) {
  double best = 1e18;
  std::size_t size = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t = std::chrono::steady_clock::now();
    size = fn();
    best = std::min(best, ms_since(t));
  }
  return {best, size};
}

}  // namespace

int main() {
  const auto frame = screenshot_like(5120, 2880, 2.0);
  const auto ours = best_of(5, [&] { return capture::to_png(frame)->size(); });
  const auto theirs = best_of(3, [&] { return libpng_default(frame).size(); });
  std::printf("png 5120x2880: ours %.0f ms %.2f MB, libpng default %.0f ms %.2f MB\n", ours.first, ours.second / 1e6,
              theirs.first, theirs.second / 1e6);
  std::printf("png speed: %.2fx libpng (goal >= 4x); size: %.1f %% of libpng (goal <= 105 %%)\n",
              theirs.first / ours.first, 100.0 * ours.second / theirs.second);
  return 0;
}
