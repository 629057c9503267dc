// GIF export of raw RGBA frames, and the likeness of any GIF to those frames.
//   gif_bench encode FRAMES.raw WIDTH HEIGHT FPS OUT.gif   → prints the milliseconds taken
//   gif_bench ssim FRAMES.raw WIDTH HEIGHT FPS IN.gif      → prints the mean SSIM of the luma
// The likeness composes the GIF's frames as a viewer shows them and compares each sampled frame
// with the picture on show at its time, in 8 × 8 windows every 4 pixels.
#include <gif_lib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "video/gif_encoder.hpp"

namespace {

using Frame = std::vector<std::uint8_t>;

// Reads whole frames of size bytes until one falls short. An incomplete frame at the end is
// dropped, and a file that cannot be opened gives an empty list, which main reports.
std::vector<Frame> read_frames(const char* path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Frame> frames;
  Frame f(size);
  while (in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(size))) frames.push_back(f);
  return frames;
}

// The weights add up to 1, so white stays at 255; alpha is ignored.
std::vector<float> luma(const std::uint8_t* rgba, std::size_t pixels) {
  std::vector<float> y(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    y[i] = 0.299f * rgba[4 * i] + 0.587f * rgba[4 * i + 1] + 0.114f * rgba[4 * i + 2];
  }
  return y;
}

// Averages the similarity of windows that overlap by half. Only full windows count: at a width of
// 18 they start at 0, 4 and 8, and the last two columns are left out. A picture smaller than one
// window scores 1.
double ssim(const std::vector<float>& a, const std::vector<float>& b, int w, int h) {
  const double c1 = 6.5025, c2 = 58.5225;  // (0.01 × 255)², (0.03 × 255)²
  double sum = 0;
  int windows = 0;
  for (int y = 0; y + 8 <= h; y += 4) {
    for (int x = 0; x + 8 <= w; x += 4) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
          const double p = a[static_cast<std::size_t>((y + j) * w + x + i)];
          const double q = b[static_cast<std::size_t>((y + j) * w + x + i)];
          sa += p, sb += q, saa += p * p, sbb += q * q, sab += p * q;
        }
      }
      const double n = 64, ma = sa / n, mb = sb / n;
      // Variance as the mean of the squares less the square of the mean. The two can be large and
      // nearly equal, hence the sums in double.
      const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
      // Equal windows make numerator and denominator the same and score 1. The constants keep the
      // division defined when both windows are flat black.
      sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++windows;
    }
  }
  return windows ? sum / windows : 1.0;
}

// Works in two passes: it first replays the GIF on one canvas, keeping a full copy and a start
// time for each image, then scores every source frame against the copy on show at its time. The
// canvas uses the w and h given, so the GIF must have that size. The caller must pass at least one
// frame, as the mean divides by their number.
int likeness(const std::vector<Frame>& frames, int w, int h, int fps, const char* gif_path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(gif_path, &error);
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
    std::fprintf(stderr, "cannot read %s\n", gif_path);
    return 1;
  }
  Frame canvas(static_cast<std::size_t>(w) * h * 4, 0);
  std::vector<Frame> shown;  // the canvas after each GIF frame
  std::vector<long> starts;  // when each GIF frame starts, in hundredths
  long at = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    DGifSavedExtensionToGCB(gif, i, &gcb);
    // An image's own palette takes precedence over the one shared by the file.
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    for (int y = 0; y < image.ImageDesc.Height; ++y) {
      for (int x = 0; x < image.ImageDesc.Width; ++x) {
        const int index = image.RasterBits[y * image.ImageDesc.Width + x];
        // A transparent pixel keeps what earlier images drew there. Without a transparent colour
        // giflib reports -1, which no index equals.
        if (index == gcb.TransparentColor) continue;
        // The raster covers only the image's own rectangle, so its offset is added: with w 100,
        // Left 10 and Top 2, pixel (3, 1) lands at 3 * 100 + 13 = 313.
        const std::size_t p = static_cast<std::size_t>(image.ImageDesc.Top + y) * w + image.ImageDesc.Left + x;
        canvas[4 * p] = map->Colors[index].Red;
        canvas[4 * p + 1] = map->Colors[index].Green;
        canvas[4 * p + 2] = map->Colors[index].Blue;
      }
    }
    shown.push_back(canvas);
    // Stored before the delay is added, so delays of 4, 4 and 4 give starts of 0, 4 and 8.
    starts.push_back(at);
    at += gcb.DelayTime;
  }
  DGifCloseFile(gif, &error);
  double sum = 0;
  // Index of the image on show. Frame times only rise, so it moves forward and never has to search
  // from the beginning again.
  std::size_t g = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    // Frame k's time rounded to the nearest hundredth, the unit of GIF delays: at 30 fps frames 1,
    // 2 and 3 fall at 3, 7 and 10. With starts of 0, 4 and 8, time 7 picks the second image.
    const long time = static_cast<long>((k * 100 + static_cast<std::size_t>(fps) / 2) / static_cast<std::size_t>(fps));
    while (g + 1 < starts.size() && starts[g + 1] <= time) ++g;
    sum += ssim(luma(frames[k].data(), frames[k].size() / 4), luma(shown[g].data(), shown[g].size() / 4), w, h);
  }
  std::printf("%.4f\n", sum / static_cast<double>(frames.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: gif_bench encode|ssim FRAMES.raw WIDTH HEIGHT FPS GIF\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]), fps = std::atoi(argv[5]);
  const auto frames = read_frames(argv[2], static_cast<std::size_t>(w) * h * 4);
  if (frames.empty()) {
    std::fprintf(stderr, "no frames in %s\n", argv[2]);
    return 1;
  }
  if (mode == "ssim") return likeness(frames, w, h, fps, argv[6]);

  // The frames come from memory, as a reader hands them over.
  auto reader = [&frames](const std::filesystem::path&, double, std::uint32_t, std::uint32_t count, std::uint32_t,
                          std::uint32_t, record::clip::Work&,
                          const gif::FrameSink& sink) -> std::expected<void, record::clip::WorkError> {
    for (std::uint32_t k = 0; k < count && k < frames.size(); ++k) {
      // An error from the sink ends the reading at once and goes back to the encoder.
      if (auto r = sink(frames[k]); !r) return r;
    }
    return {};
  };
  // An earlier result is deleted before the clock starts; it is no error if there is none.
  std::filesystem::remove(argv[6]);
  record::clip::Work work;
  const auto began = std::chrono::steady_clock::now();
  // The reader ignores its path, so "frames" is never opened. The length follows from the frame
  // count: 90 frames at 30 fps make 3 seconds.
  auto size =
      gif::encode(reader, "frames", argv[6], 0, static_cast<double>(frames.size()) / fps, static_cast<std::uint32_t>(w),
                  static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(fps), work);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  if (!size) {
    std::fprintf(stderr, "encoding failed: %s\n",
                 size.error().is_cancelled() ? "cancelled" : size.error().message().c_str());
    return 1;
  }
  std::printf("%.0f\n", ms);
  return 0;
}
