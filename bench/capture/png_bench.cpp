// Encodes a 5120x2880 screenshot-like picture with our PNG writer and with libpng at its
// defaults; prints time and size of each and the ratios.
#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "capture/frame.hpp"
#include "capture/png.hpp"
#include "picture.hpp"

namespace {

// Encodes one generated picture repeatedly with each encoder and compares their quickest runs. The
// picture is built before any timing, and best_of wraps both encoders in the same way, reading the
// wall clock and the processor time around each call. The libpng side collects its output in
// memory, so no disk time enters its figure.
double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::vector<std::uint8_t> libpng_default(const capture::Frame& f) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng hands over the file in pieces; the callback appends each one to out, which it gets back
  // through the io pointer.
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
  // This writes the header chunks, so the size, colour type and resolution have to be set before
  // it.
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // RGBA in, RGB out, as ours writes opaque pictures
  for (std::uint32_t y = 0; y < f.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(f.pixels.data() + static_cast<std::size_t>(y) * f.width * 4));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// User plus kernel time of the whole process, so an encoder with several threads can show more
// processor time than wall time.
double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Timing {
  double wall_ms = 1e18;  // the best run
  double cpu_ms = 1e18;   // processor time of the best run, all threads together
  std::size_t size = 0;
};

// Both times come from the run with the shortest wall time, even if another used less processor
// time; the size is that of the last run. With no runs the times stay at 1e18.
template <class F>
Timing best_of(int runs, F fn) {
  Timing best;
  for (int i = 0; i < runs; ++i) {
    // Read before the wall clock starts, and again after it is read, so these calls stay out of
    // the wall time.
    const double c = cpu_ms();
    const auto t = std::chrono::steady_clock::now();
    best.size = fn();
    const double wall = ms_since(t);
    if (wall < best.wall_ms) best.wall_ms = wall, best.cpu_ms = cpu_ms() - c;
  }
  return best;
}

}  // namespace

int main() {
  const auto frame = screenshot_like(5120, 2880, 2.0);
  const auto ours = best_of(5, [&] { return capture::to_png(frame)->size(); });
  const auto theirs = best_of(3, [&] { return libpng_default(frame).size(); });
  std::printf("png 5120x2880: ours %.0f ms (cpu %.0f ms) %.2f MB, libpng default %.0f ms (cpu %.0f ms) %.2f MB\n",
              ours.wall_ms, ours.cpu_ms, ours.size / 1e6, theirs.wall_ms, theirs.cpu_ms, theirs.size / 1e6);
  // Time ratios divide libpng by ours, so 400 ms against 100 ms prints 4.00x; the size ratio is
  // the other way round, and there lower is better.
  std::printf("png speed: %.2fx libpng (goal >= 4x), processor time %.2fx less; size: %.1f %% of libpng (goal <= 105 %%)\n",
              theirs.wall_ms / ours.wall_ms, theirs.cpu_ms / ours.cpu_ms, 100.0 * ours.size / theirs.size);
  return 0;
}
