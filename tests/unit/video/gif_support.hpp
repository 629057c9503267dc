// Reading GIFs back for the tests (through giflib's decoder, composing frames as a viewer does),
// and recordings made with the ffmpeg command line.
#pragma once

#include <gif_lib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "video/gif_encoder.hpp"

namespace gif_support {

// One frame after decoding. The rectangle and the other numbers are as stored in the file, while
// `canvas` and `set` cover the whole picture and not just the rectangle.
struct Decoded {
  int left = 0, top = 0, width = 0, height = 0;
  int delay_cs = 0;
  int transparent = -1;  // -1 when none
  int disposal = 0;
  // 0 when the frame has no table of its own and uses the global one.
  int table_entries = 0;
  std::vector<std::uint8_t> canvas;  // RGBA of the whole canvas after this frame
  std::vector<bool> set;             // canvas pixels this frame painted
};

struct DecodedGif {
  int width = 0, height = 0;
  int global_entries = 0;
  std::vector<Decoded> frames;
};

// The read callback for giflib. `UserData` points to the next byte and the count of bytes left,
// and each call moves both on. Near the end it gives less than was asked: with 4 bytes left, a
// request for 10 returns 4, and the next returns 0.
inline int read_memory(GifFileType* gif, GifByteType* out, int n) {
  auto* cursor = static_cast<std::pair<const std::uint8_t*, std::size_t>*>(gif->UserData);
  const int take = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), cursor->second));
  std::memcpy(out, cursor->first, static_cast<std::size_t>(take));
  cursor->first += take;
  cursor->second -= static_cast<std::size_t>(take);
  return take;
}

// Gives nothing when giflib cannot open or read the bytes. Otherwise it paints the frames one over
// another and keeps a picture of the canvas after each.
inline std::optional<DecodedGif> decode(const std::vector<std::uint8_t>& bytes) {
  std::pair<const std::uint8_t*, std::size_t> cursor{bytes.data(), bytes.size()};
  int error = 0;
  GifFileType* gif = DGifOpen(&cursor, read_memory, &error);
  if (gif == nullptr) return std::nullopt;
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return std::nullopt;
  }
  DecodedGif out;
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  out.global_entries = gif->SColorMap ? gif->SColorMap->ColorCount : 0;
  // Starts with alpha 0, so a pixel that no frame has painted yet can be told from a black one.
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    // giflib fills in defaults when a frame has no control block, among them -1 for the
    // transparent index, which no pixel can match.
    DGifSavedExtensionToGCB(gif, i, &gcb);
    Decoded d;
    d.left = image.ImageDesc.Left;
    d.top = image.ImageDesc.Top;
    d.width = image.ImageDesc.Width;
    d.height = image.ImageDesc.Height;
    d.delay_cs = gcb.DelayTime;
    d.transparent = gcb.TransparentColor;
    d.disposal = gcb.DisposalMode;
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    d.table_entries = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap->ColorCount : 0;
    d.set.assign(static_cast<std::size_t>(out.width) * out.height, false);
    for (int y = 0; y < d.height; ++y) {
      for (int x = 0; x < d.width; ++x) {
        const int index = image.RasterBits[y * d.width + x];
        if (index == d.transparent) continue;
        // The raster covers only the frame's rectangle, so its position is added. On a canvas 10
        // wide, pixel (3, 0) of a frame at left 2, top 1 is canvas pixel 15.
        const std::size_t at = static_cast<std::size_t>(d.top + y) * out.width + d.left + x;
        const GifColorType c = map->Colors[index];
        canvas[4 * at] = c.Red;
        canvas[4 * at + 1] = c.Green;
        canvas[4 * at + 2] = c.Blue;
        canvas[4 * at + 3] = 255;
        d.set[at] = true;
      }
    }
    // Copied and not moved, because the next frame paints on top of the same canvas.
    d.canvas = canvas;
    out.frames.push_back(std::move(d));
  }
  DGifCloseFile(gif, &error);
  return out;
}

inline std::vector<std::uint8_t> bytes_of(const std::filesystem::path& p) {
  const std::string s = test_support::read_file(p);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Makes a recording with ffmpeg's own sources; `source` is a lavfi graph.
inline bool make_recording(const std::filesystem::path& out, const std::string& source, double seconds,
                           const std::vector<std::string>& codec = {"-c:v", "libx264", "-pix_fmt", "yuv420p"}) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f",
                                   "lavfi",           "-i", source,  "-t", std::to_string(seconds)};
  // ffmpeg applies options to the file that follows them, so the codec options must come after the
  // input and before the output.
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(out.string());
  return test_support::run_program(argv, {}).exit_code == 0;
}

}  // namespace gif_support
