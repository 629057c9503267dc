/*
 * Decodes a GIF through giflib up to its first image and draws that onto a transparent RGBA canvas
 * of the logical screen's size. Bytes are pulled from the caller's reader by a callback, and
 * records are walked in file order, so a graphic control block seen before the image decides its
 * transparent index. The caller's size check runs before the canvas is allocated. Errors at any
 * step return as text, and the handle is closed on each way out.
 */
#include "platform/giflib/gif_read.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <memory>

namespace platform::giflib {
namespace {

// giflib takes fewer bytes than it asked for as a failed read, so a reader's -1 is passed on as 0.
int read_from(GifFileType* gif, GifByteType* into, int size) {
  auto* source = static_cast<const Source*>(gif->UserData);
  auto got = (*source)(into, static_cast<std::size_t>(size));
  return got < 0 ? 0 : static_cast<int>(got);
}

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "the GIF could not be read";
}

struct Closer {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

std::expected<FirstFrame, std::string> read_first_frame(
    const Source& source,
    const std::function<std::expected<void, std::string>(std::uint32_t, std::uint32_t)>& allowed) {
  int error = 0;
  // The handle keeps only a pointer to the reader, which must outlive it; read_from casts it back
  // to const.
  std::unique_ptr<GifFileType, Closer> gif(DGifOpen(const_cast<Source*>(&source), read_from, &error));
  if (!gif) return std::unexpected(gif_error(error));
  FirstFrame out;
  out.width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  out.height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (auto ok = allowed(out.width, out.height); !ok) return std::unexpected(ok.error());
  if (out.width == 0 || out.height == 0) return std::unexpected(std::string("the GIF has no picture"));
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected(std::string("the GIF has no frame"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      while (block) {
        // block[0] is the block's length, bit 0 of block[1] says that a transparent index is
        // given, and block[4] is that index.
        if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || desc.Width <= 0 || desc.Height <= 0)
      return std::unexpected(std::string("the GIF frame has no colours"));
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    auto put_row = [&](int y) {
      // Parts of a frame outside the screen are dropped. The unsigned casts catch negative places
      // too: Left -2 at x 0 gives 4294967294, which is beyond the width.
      if (y < 0 || static_cast<std::uint32_t>(desc.Top + y) >= out.height) return;
      for (int x = 0; x < desc.Width; ++x) {
        auto px = static_cast<std::uint32_t>(desc.Left + x);
        int index = line[static_cast<std::size_t>(x)];
        if (px >= out.width || index == transparent || index >= map->ColorCount) continue;
        auto* p = &out.rgba[(static_cast<std::size_t>(desc.Top + y) * out.width + px) * 4];
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    };
    auto read_row = [&](int y) -> bool {
      // A row must be fetched even when it falls outside the canvas, since the decoder only moves
      // forward.
      if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) return false;
      put_row(y);
      return true;
    };
    if (desc.Interlace) {
      // Interlaced rows arrive in four passes. With height 10 the order is 0, 8, then 4, then 2,
      // 6, then 1, 3, 5, 7, 9.
      constexpr int START[] = {0, 4, 2, 1};
      constexpr int STEP[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = START[pass]; y < desc.Height; y += STEP[pass]) {
          if (!read_row(y)) return std::unexpected(gif_error(gif->Error));
        }
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) {
        if (!read_row(y)) return std::unexpected(gif_error(gif->Error));
      }
    }
    return out;
  }
}

}  // namespace platform::giflib
