/*
 * Decodes PNG, JPEG, GIF, WebP and TIFF pictures into RGBA frames, four bytes a pixel, top row
 * first. Each decoder reads the size from the header, has frame_of check it and allocate the
 * pixels, and only then lets pixel data be written; failures come back as text. PNG and GIF can
 * also be pulled through a Reader, and GIF bytes in memory take that same path. Library handles
 * live for one call; what outlasts it is the TIFF message handlers and a per-thread error text.
 */
#include "platform/decoders/decoders.hpp"

#include <gif_lib.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform::decoders {
namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Allocates the frame's pixels after checking the size with `admit` and against the limit (and
// that the size does not overflow).
std::expected<capture::Frame, std::string> frame_of(std::uint64_t width, std::uint64_t height, std::size_t limit,
                                                    const Admit& admit) {
  if (width == 0 || height == 0) return fail("the picture has no pixels");
  if (admit) {
    // Asked before the limit is tested and before anything is allocated, so its own message wins
    // when both would refuse. An empty Admit skips this step.
    if (auto ok = admit(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)); !ok) {
      return fail(ok.error());
    }
  }
  // Dividing instead of multiplying cannot overflow, and height is known not to be 0. With a limit
  // of 64 MiB and height 4096, 67108864 / 4 / 4096 = 4096, so width 4096 passes and 4097 fails.
  if (width > limit / 4 / height) return fail("the picture needs more memory than allowed");
  capture::Frame f;
  f.width = static_cast<std::uint32_t>(width);
  f.height = static_cast<std::uint32_t>(height);
  // The new bytes are zero, transparent black; gif relies on this for the places its frame does
  // not paint.
  f.pixels.resize(static_cast<std::size_t>(width * height * 4));
  return f;
}

// Reads exactly `size` bytes (the format libraries ask for whole pieces); false at an early end
// or an error.
bool read_all(const Reader& read, std::uint8_t* into, std::size_t size) {
  while (size > 0) {
    auto got = read(into, size);
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// A reader over bytes in memory.
Reader reader_of(Bytes bytes) {
  return [bytes, at = std::size_t{0}](std::uint8_t* into, std::size_t size) mutable -> std::ptrdiff_t {
    // Asking for 4 bytes with 2 left gives 2, and the next call gives 0, which read_all and
    // gif_read take as the end.
    std::size_t n = std::min(size, bytes.size() - at);
    std::memcpy(into, bytes.data() + at, n);
    at += n;
    return static_cast<std::ptrdiff_t>(n);
  };
}

using Spng = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

Spng spng_context() {
  Spng ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) return ctx;
  // A wrong checksum, in critical or ancillary chunks, does not stop the decoding; the chunk's
  // data is used as it stands.
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  // Ancillary chunks are kept small; the pixels are bounded when the frame is made.
  spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
  spng_set_image_limits(ctx.get(), 0x7FFFFFFFu, 0x7FFFFFFFu);
  return ctx;
}

Decoded spng_decode(spng_ctx* ctx, std::size_t limit, const Admit& admit) {
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx, &ihdr); e) return fail(spng_strerror(e));
  auto f = frame_of(ihdr.width, ihdr.height, limit, admit);
  if (!f) return f;
  // The buffer must match the output format, and RGBA8 takes just the width × height × 4 bytes
  // frame_of made. SPNG_DECODE_TRNS applies the tRNS chunk; without it, transparency stored there
  // would come out opaque.
  if (int e = spng_decode_image(ctx, f->pixels.data(), f->pixels.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); e) {
    return fail(spng_strerror(e));
  }
  return f;
}

int spng_read(spng_ctx*, void* user, void* into, std::size_t size) {
  // libspng expects the whole piece or an error code, so a reader's failure and an early end both
  // become SPNG_IO_EOF.
  return read_all(*static_cast<const Reader*>(user), static_cast<std::uint8_t*>(into), size) ? 0 : SPNG_IO_EOF;
}

}  // namespace

Decoded png(Bytes bytes, std::size_t limit, const Admit& admit) {
  auto ctx = spng_context();
  if (!ctx) return fail("out of memory");
  if (int e = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); e) return fail(spng_strerror(e));
  return spng_decode(ctx.get(), limit, admit);
}

Decoded png(const Reader& read, std::size_t limit, const Admit& admit) {
  auto ctx = spng_context();
  if (!ctx) return fail("out of memory");
  // The context keeps this address and calls back during the decode, so the reader must outlive
  // it. The const_cast only suits the void pointer; spng_read casts back to const.
  if (int e = spng_set_png_stream(ctx.get(), spng_read, const_cast<Reader*>(&read)); e) return fail(spng_strerror(e));
  return spng_decode(ctx.get(), limit, admit);
}

Decoded jpeg(Bytes bytes, std::size_t limit, const Admit& admit) {
  std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitDecompress(), &tjDestroy);
  if (!tj) return fail("out of memory");
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  auto* data = const_cast<unsigned char*>(bytes.data());
  auto size = static_cast<unsigned long>(bytes.size());
  if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsampling, &colourspace) != 0) {
    return fail(tjGetErrorStr2(tj.get()));
  }
  // Tested while still signed, since a negative size would turn into a huge one in the cast below.
  if (width <= 0 || height <= 0) return fail("the picture has no pixels");
  auto f = frame_of(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limit, admit);
  if (!f) return f;
  // A non-zero result can be a mere warning, such as data that ends early; then the pixels decoded
  // so far are kept and only a fatal error fails. Pitch 0 means rows without padding, as the frame
  // stores them.
  if (tjDecompress2(tj.get(), data, size, f->pixels.data(), width, 0, height, TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(tj.get()) == TJERR_FATAL) {
    return fail(tjGetErrorStr2(tj.get()));
  }
  return f;
}

namespace {
// giflib takes a short read for the end of the file, so every read is filled while there is more.
int gif_read(GifFileType* gif, GifByteType* to, int wanted) {
  const auto& read = *static_cast<const Reader*>(gif->UserData);
  int have = 0;
  while (have < wanted) {
    auto got = read(to + have, static_cast<std::size_t>(wanted - have));
    if (got <= 0) break;
    have += static_cast<int>(got);
  }
  return have;
}
}  // namespace

// The temporary reader lives until the call returns, so giflib can hold its address throughout.
Decoded gif(Bytes bytes, std::size_t limit, const Admit& admit) { return gif(reader_of(bytes), limit, admit); }

// Walks the records up to the first image, draws it on a canvas of the logical screen's size and
// returns; later frames are not read.
Decoded gif(const Reader& read, std::size_t limit, const Admit& admit) {
  int error = 0;
  GifFileType* raw = DGifOpen(const_cast<Reader*>(&read), gif_read, &error);
  if (raw == nullptr) return fail(GifErrorString(error) ? GifErrorString(error) : "not a GIF");
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> file(raw, [](GifFileType* g) {
    int e = 0;
    DGifCloseFile(g, &e);
  });
  auto f = frame_of(static_cast<std::uint64_t>(raw->SWidth), static_cast<std::uint64_t>(raw->SHeight), limit, admit);
  if (!f) return f;
  auto why = [&] { return std::string(GifErrorString(raw->Error) ? GifErrorString(raw->Error) : "damaged GIF"); };
  int transparent = -1;
  for (;;) {
    GifRecordType type{};
    if (DGifGetRecordType(raw, &type) == GIF_ERROR) return fail(why());
    if (type == TERMINATE_RECORD_TYPE) return fail("the GIF holds no picture");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(raw, &code, &ext) == GIF_ERROR) return fail(why());
      // ext[0] is the block's length, bit 0 of ext[1] says whether a transparent colour is set,
      // and ext[4] is its index. The length test keeps ext[4] inside the block.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The rest of the extension must be read to its end, marked by a null block, before the next
      // record can be asked for.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(raw, &ext) == GIF_ERROR) return fail(why());
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(raw) == GIF_ERROR) return fail(why());
    const auto& d = raw->Image;
    if (d.Width <= 0 || d.Height <= 0) return fail("the GIF's first frame has no pixels");
    // The frame is decoded line by line, so a frame larger than the screen costs one line.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : raw->SColorMap;
    if (map == nullptr) return fail("the GIF has no colour table");
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    std::vector<int> rows(static_cast<std::size_t>(d.Height));
    if (d.Interlace) {
      // Interlaced lines arrive in four passes, and rows[i] gives the picture row of the i-th line
      // to arrive. With height 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      std::size_t i = 0;
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass]) rows[i++] = y;
    } else {
      for (int y = 0; y < d.Height; ++y) rows[static_cast<std::size_t>(y)] = y;
    }
    for (int r = 0; r < d.Height; ++r) {
      // Lines come from one compressed stream, so a line that falls outside the canvas must still
      // be decoded to reach the next.
      if (DGifGetLine(raw, line.data(), d.Width) == GIF_ERROR) return fail(why());
      const int y = d.Top + rows[static_cast<std::size_t>(r)];
      if (y < 0 || y >= static_cast<int>(f->height)) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int sx = d.Left + x;
        if (sx < 0 || sx >= static_cast<int>(f->width)) continue;
        const int index = line[static_cast<std::size_t>(x)];
        // Transparent pixels and indexes past the colour table leave the canvas as it was, with
        // alpha 0.
        if (index == transparent || index >= map->ColorCount) continue;
        auto* p = f->pixels.data() + (static_cast<std::size_t>(y) * f->width + static_cast<std::size_t>(sx)) * 4;
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    }
    return f;
  }
}

Decoded webp(Bytes bytes, std::size_t limit) {
  int width = 0, height = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return fail("not a WebP picture");
  auto f = frame_of(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limit, {});
  if (!f) return f;
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), f->pixels.data(), f->pixels.size(), width * 4) == nullptr) {
    return fail("the WebP data could not be decoded");
  }
  return f;
}

namespace {
struct TiffInput {
  Bytes bytes;
  toff_t at = 0;
};
tsize_t tiff_read(thandle_t h, tdata_t to, tsize_t n) {
  auto* in = static_cast<TiffInput*>(h);
  // A seek may leave the position past the end; stopping here keeps the subtraction below from
  // wrapping.
  if (in->at >= in->bytes.size() || n <= 0) return 0;
  auto count = std::min<std::size_t>(static_cast<std::size_t>(n), in->bytes.size() - in->at);
  std::memcpy(to, in->bytes.data() + in->at, count);
  in->at += count;
  return static_cast<tsize_t>(count);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* in = static_cast<TiffInput*>(h);
  if (whence == SEEK_SET) in->at = off;
  if (whence == SEEK_CUR) in->at += off;
  if (whence == SEEK_END) in->at = in->bytes.size() + off;
  return in->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffInput*>(h)->bytes.size(); }
// Returning 0 says the input cannot be mapped, so libtiff fetches its data through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// The handler is set for the whole process, so a text per thread keeps concurrent decodes from
// reporting each other's errors. The last message wins.
thread_local std::string tiff_error;
void tiff_error_handler(const char*, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  tiff_error = text;
}
void tiff_quiet(const char*, const char*, va_list) {}
}  // namespace

Decoded tiff(Bytes bytes, std::size_t limit) {
  static const bool quieted = [] {
    TIFFSetErrorHandler(tiff_error_handler);
    TIFFSetWarningHandler(tiff_quiet);
    return true;
  }();
  (void)quieted;
  // Otherwise a message left by an earlier decode on this thread could be given as the reason for
  // this one.
  tiff_error.clear();
  TiffInput input{bytes, 0};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // Caps each single allocation inside libtiff, not their sum; the frame is checked separately by
  // frame_of.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limit));
  TIFF* raw = TIFFClientOpenExt("picture", "rm", &input, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                tiff_map, tiff_unmap, options);
  TIFFOpenOptionsFree(options);
  if (raw == nullptr) return fail(tiff_error.empty() ? "not a TIFF picture" : tiff_error);
  std::unique_ptr<TIFF, decltype(&TIFFClose)> file(raw, &TIFFClose);
  // A missing size tag leaves its 0 in place, which frame_of refuses.
  std::uint32_t width = 0, height = 0;
  TIFFGetField(raw, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(raw, TIFFTAG_IMAGELENGTH, &height);
  auto f = frame_of(width, height, limit, {});
  if (!f) return f;
  // RGBA words whose bytes lie R, G, B, A in memory on this (little-endian) machine.
  if (!TIFFReadRGBAImageOriented(raw, width, height, reinterpret_cast<std::uint32_t*>(f->pixels.data()),
                                 ORIENTATION_TOPLEFT, 0)) {
    return fail(tiff_error.empty() ? "the TIFF data could not be decoded" : tiff_error);
  }
  return f;
}

}  // namespace platform::decoders
