/*
 * Recognises a picture by its leading bytes, then walks that format's own header to find width and
 * height without decoding pixels. read_header relies on sniff to choose the parser, so each parser
 * takes the signature as already checked and tests only the lengths it needs. The TIFF reader
 * serves both TIFF files and the EXIF block in which a JPEG keeps its orientation. The BMP decoder
 * starts from the same header parser as read_header, so both agree on the size and refuse the same
 * malformed headers.
 */
#include "editor/picture_header.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pictures {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

// This and the four readers below do not check bounds; the caller must have made sure that the
// bytes from `at` on exist.
std::uint32_t be32(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t be16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }
std::uint32_t le32(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at + 3]} << 24) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 1]} << 8) | b[at];
}
std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>((b[at + 1] << 8) | b[at]); }
std::uint32_t le24(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 1]} << 8) | b[at];
}

// A TIFF structure (a TIFF file, or the one inside a JPEG's EXIF block) read with bounds checks.
class Tiff {
 public:
  explicit Tiff(Bytes b) : b_(b) {}
  bool valid() const {
    if (b_.size() < 8) return false;
    if (!(starts_with(b_, "II*\0") || starts_with(b_, std::string_view("MM\0*", 4)))) return false;
    return true;
  }
  bool little() const { return b_[0] == 'I'; }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    // The first test comes before the subtraction because the sizes are unsigned: an offset past
    // the end would wrap to a huge remainder and pass.
    if (at > b_.size() || b_.size() - at < 4) return std::nullopt;
    return little() ? le32(b_, at) : be32(b_, at);
  }
  std::optional<std::uint16_t> u16(std::size_t at) const {
    if (at > b_.size() || b_.size() - at < 2) return std::nullopt;
    return little() ? le16(b_, at) : be16(b_, at);
  }
  // The value of a SHORT or LONG entry of the first directory.
  std::optional<std::uint32_t> first_ifd_value(std::uint16_t tag) const {
    // Bytes 4 to 7 hold the offset of the first directory. It comes from the file and may point
    // anywhere, so every read that follows goes through the checked readers.
    auto ifd = u32(4);
    if (!ifd) return std::nullopt;
    auto count = u16(*ifd);
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
      // A directory is a two-byte count followed by 12-byte entries: tag, type, value count and
      // value. With the directory at 8, the second entry starts at 8 + 2 + 12 = 22.
      std::size_t entry = std::size_t{*ifd} + 2 + std::size_t{i} * 12;
      auto t = u16(entry);
      auto type = u16(entry + 2);
      if (!t || !type) return std::nullopt;
      if (*t != tag) continue;
      // A SHORT fills only the first two bytes of the four-byte value field, so reading it as a
      // LONG would give a wrong number in big-endian files.
      if (*type == 3) return u16(entry + 8);
      if (*type == 4) return u32(entry + 8);
      return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  Bytes b_;
};

std::optional<Header> png_header(Bytes b) {
  // Signature, then IHDR: length, type, width, height.
  if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  Header h{Format::Png, be32(b, 16), be32(b, 20), 0};
  // pHYs, when it comes before the first IDAT within what we were given.
  std::size_t at = 8;
  while (at + 8 <= b.size()) {
    std::uint32_t length = be32(b, at);
    if (std::memcmp(b.data() + at + 4, "IDAT", 4) == 0) break;
    if (std::memcmp(b.data() + at + 4, "pHYs", 4) == 0 && length == 9 && at + 17 <= b.size()) {
      // The nine data bytes are the density across, the density down and a unit, where 1 means
      // metres. Unequal densities or another unit leave the field at 0.
      if (b[at + 16] == 1 && be32(b, at + 8) == be32(b, at + 12)) h.pixels_per_metre = be32(b, at + 8);
      break;
    }
    // A length beyond the whole input cannot lead to another chunk, so the walk ends and the size
    // already read still stands.
    if (length > b.size()) break;
    // Length, type and checksum take four bytes each around the data. IHDR at 8 with 13 data bytes
    // puts the next chunk at 8 + 13 + 12 = 33.
    at += std::size_t{length} + 12;
  }
  return h;
}

std::optional<Header> jpeg_header(Bytes b) {
  // Skips the two-byte start marker; from here on, `at` stands on the 0xFF that begins a segment.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // These markers stand alone with no length after them; reading one would take the next
    // segment's bytes for a length.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before the data
    std::uint16_t length = be16(b, at + 2);
    // The length counts its own two bytes, so a smaller value is malformed.
    if (length < 2) return std::nullopt;
    // Frame headers are C0 to CF except C4, C8 and CC, which share the range but carry tables or
    // are reserved.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (at + 9 > b.size()) return std::nullopt;
      // A frame header holds the sample precision at `at + 4`, then height before width, hence the
      // crossed offsets.
      return Header{Format::Jpeg, be16(b, at + 7), be16(b, at + 5), 0};
    }
    at += 2 + std::size_t{length};
  }
  return std::nullopt;
}

std::optional<Header> webp_header(Bytes b) {
  // The furthest read below is the three bytes from 27, so 30 bytes cover all three variants.
  if (b.size() < 30) return std::nullopt;
  if (std::memcmp(b.data() + 12, "VP8 ", 4) == 0) {
    // Key frame start code, then 14-bit width and height.
    if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
    return Header{Format::Webp, le16(b, 26) & 0x3FFFu, le16(b, 28) & 0x3FFFu, 0};
  }
  if (std::memcmp(b.data() + 12, "VP8L", 4) == 0) {
    if (b[20] != 0x2F) return std::nullopt;
    // The lossless variant packs both sizes into one number, 14 bits each and stored less one: a
    // field of 99 means 100 pixels. The extended variant below also stores sizes less one, in 24
    // bits.
    std::uint32_t bits = le32(b, 21);
    return Header{Format::Webp, (bits & 0x3FFFu) + 1, ((bits >> 14) & 0x3FFFu) + 1, 0};
  }
  if (std::memcmp(b.data() + 12, "VP8X", 4) == 0) {
    return Header{Format::Webp, le24(b, 24) + 1, le24(b, 27) + 1, 0};
  }
  return std::nullopt;
}

std::optional<Header> tiff_header(Bytes b) {
  Tiff t(b);
  // Tags 256 and 257 are the image width and height. A file lacking either in its first directory,
  // or storing it as something other than SHORT or LONG, has no usable header.
  auto w = t.first_ifd_value(256);
  auto h = t.first_ifd_value(257);
  if (!w || !h) return std::nullopt;
  return Header{Format::Tiff, *w, *h, 0};
}

std::optional<Header> bmp_header(Bytes b) {
  if (b.size() < 26) return std::nullopt;
  std::uint32_t dib = le32(b, 14);
  // The size of the info header tells its kind: 12 is the old core header with unsigned 16-bit
  // sizes, 40 and up have signed 32-bit ones.
  if (dib == 12) {
    if (le16(b, 18) == 0 || le16(b, 20) == 0) return std::nullopt;
    return Header{Format::Bmp, le16(b, 18), le16(b, 20), 0};
  }
  if (dib < 40) return std::nullopt;
  auto w = static_cast<std::int32_t>(le32(b, 18));
  auto h = static_cast<std::int32_t>(le32(b, 22));
  // A negative height is valid and means that rows run from the top down. INT32_MIN is refused
  // because negating it below would overflow.
  if (w <= 0 || h == 0 || h == INT32_MIN) return std::nullopt;
  return Header{Format::Bmp, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h), 0};
}

}  // namespace

std::optional<Format> sniff(Bytes head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return Format::Png;
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Format::Jpeg;
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return Format::Gif;
  if (head.size() >= 12 && starts_with(head, "RIFF") && std::memcmp(head.data() + 8, "WEBP", 4) == 0)
    return Format::Webp;
  if (Tiff(head).valid()) return Format::Tiff;
  if (starts_with(head, "BM")) return Format::Bmp;
  return std::nullopt;
}

std::optional<Header> read_header(Bytes bytes) {
  auto format = sniff(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case Format::Png:
      return png_header(bytes);
    case Format::Jpeg:
      return jpeg_header(bytes);
    case Format::Gif:
      if (bytes.size() < 10) return std::nullopt;
      return Header{Format::Gif, le16(bytes, 6), le16(bytes, 8), 0};
    case Format::Webp:
      return webp_header(bytes);
    case Format::Tiff:
      return tiff_header(bytes);
    case Format::Bmp:
      return bmp_header(bytes);
  }
  return std::nullopt;
}

int jpeg_orientation(Bytes b) {
  if (sniff(b) != Format::Jpeg) return 1;
  std::size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    std::uint8_t marker = b[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;
    std::size_t length = be16(b, at + 2);
    // The whole segment must be present, which keeps the subspan below within the input.
    if (length < 2 || at + 2 + length > b.size()) break;
    if (marker == 0xE1 && length >= 8 && std::memcmp(b.data() + at + 4, "Exif\0\0", 6) == 0) {
      // The TIFF structure follows the two length bytes and the six-byte identifier, so it is 8
      // shorter than the segment. Offsets inside it count from its own start, which is why it gets
      // a span of its own.
      Tiff t(b.subspan(at + 10, length - 8));
      if (!t.valid()) return 1;
      auto value = t.first_ifd_value(0x0112);
      if (value && *value >= 1 && *value <= 8) return static_cast<int>(*value);
      return 1;
    }
    at += 2 + length;
  }
  return 1;
}

// Each source pixel is written to its place in a new frame. For orientation 6 a 3 × 2 picture
// becomes 2 × 3, and its top left pixel goes to dx = 2 - 1 - 0 = 1, dy = 0, the top right corner.
// The pixel buffer must hold width × height × 4 bytes.
capture::Frame apply_orientation(capture::Frame frame, int orientation) {
  if (orientation < 2 || orientation > 8) return frame;
  const std::uint32_t w = frame.width, h = frame.height;
  const bool swap = orientation >= 5;
  capture::Frame out;
  out.display = frame.display;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.pixels.resize(frame.pixels.size());
  const auto* src = reinterpret_cast<const std::uint32_t*>(frame.pixels.data());
  auto* dst = reinterpret_cast<std::uint32_t*>(out.pixels.data());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t dx = 0, dy = 0;
      switch (orientation) {
        case 2:
          dx = w - 1 - x;
          dy = y;
          break;  // mirrored
        case 3:
          dx = w - 1 - x;
          dy = h - 1 - y;
          break;  // turned half round
        case 4:
          dx = x;
          dy = h - 1 - y;
          break;  // mirrored upside down
        case 5:
          dx = y;
          dy = x;
          break;  // transposed
        case 6:
          dx = h - 1 - y;
          dy = x;
          break;  // turned a quarter clockwise
        case 7:
          dx = h - 1 - y;
          dy = w - 1 - x;
          break;  // transversed
        case 8:
          dx = y;
          dy = w - 1 - x;
          break;  // turned a quarter anticlockwise
      }
      std::memcpy(&dst[std::size_t{dy} * out.width + dx], &src[std::size_t{y} * w + x], 4);
    }
  }
  return out;
}

std::expected<capture::Frame, std::string> decode_bmp(Bytes b) {
  auto header = bmp_header(b);
  // A core header ends at byte 26, but 30 bytes are asked for either way, so both readings of the
  // bit depth below stay in bounds.
  if (!header || b.size() < 30) return std::unexpected(std::string("not a BMP picture"));
  const std::uint32_t offset = le32(b, 10);
  const std::uint32_t dib = le32(b, 14);
  const bool core = dib == 12;
  if (b.size() < 14u + (core ? 12u : 40u)) return std::unexpected(std::string("cut short"));
  const std::uint16_t bits = core ? le16(b, 24) : le16(b, 28);
  const std::uint32_t compression = core ? 0 : le32(b, 30);
  const bool top_down = !core && static_cast<std::int32_t>(le32(b, 22)) < 0;
  const std::uint32_t w = header->width, h = header->height;
  // 0 is plain pixels and 3 is bit fields; run-length and embedded formats are turned away here.
  if (compression != 0 && compression != 3) return std::unexpected(std::string("compressed BMP pictures are not read"));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return std::unexpected(std::string("unsupported bits per pixel"));
  // Channel masks: bit fields follow the 40-byte header, or lie within a larger one.
  std::uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0};
  // Without bit fields, 16-bit pixels hold five bits for each colour and leave the top bit unused.
  if (bits == 16) {
    masks[0] = 0x7C00u;
    masks[1] = 0x03E0u;
    masks[2] = 0x001Fu;
  }
  if (compression == 3) {
    if (b.size() < 14u + 40u + 12u) return std::unexpected(std::string("cut short"));
    // Byte 54 is 14 for the file header plus 40; the three masks lie there whether they follow the
    // header or belong to a larger one. A fourth, for alpha, sits at 66 in headers of 56 bytes or
    // more.
    for (int i = 0; i < 3; ++i) masks[i] = le32(b, 54 + static_cast<std::size_t>(i) * 4);
    if (dib >= 56 && b.size() >= 14u + 56u) masks[3] = le32(b, 66);
  } else if (bits == 32 && dib >= 56 && b.size() >= 14u + 56u && le32(b, 66) != 0) {
    masks[3] = le32(b, 66);
  }
  // Palette.
  std::uint32_t palette[256] = {};
  if (bits <= 8) {
    const std::size_t entry = core ? 3 : 4;
    std::uint32_t colours = core ? 0 : le32(b, 46);
    // Zero means a full table. Capping the count at what the bit depth can address also keeps the
    // loop within the 256 entries.
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    const std::size_t at = 14 + std::size_t{dib};
    if (at + colours * entry > b.size()) return std::unexpected(std::string("cut short"));
    for (std::uint32_t i = 0; i < colours; ++i) {
      const auto* p = b.data() + at + i * entry;
      // The file stores blue, green, red; the entry is packed with red in the lowest byte, the
      // order in which it is written out below.
      palette[i] = std::uint32_t{p[2]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16) | 0xFF000000u;
    }
  }
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, which take 16
  // bytes. The width is at least 1 here, so the stride is never zero in the division below.
  const std::size_t stride = ((std::size_t{w} * bits + 31) / 32) * 4;
  // Dividing the remaining bytes by the stride avoids a product of height and stride that could
  // overflow.
  if (offset > b.size() || (b.size() - offset) / stride < h) return std::unexpected(std::string("cut short"));
  // Moves the masked bits down and stretches them to 0 to 255: with mask 0x03E0 a field of 16 out
  // of 31 becomes 16 × 255 / 31 = 131.
  auto channel = [](std::uint32_t value, std::uint32_t mask) -> std::uint8_t {
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    std::uint32_t max = mask >> shift;
    return static_cast<std::uint8_t>(((value & mask) >> shift) * 255u / max);
  };
  capture::Frame f;
  f.width = w;
  f.height = h;
  f.pixels.resize(std::size_t{w} * h * 4);
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint8_t* src = b.data() + offset + std::size_t{row} * stride;
    // Rows are stored from the bottom up unless the height was negative, so the first stored row
    // usually lands last.
    const std::uint32_t y = top_down ? row : h - 1 - row;
    std::uint8_t* dst = f.pixels.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x, dst += 4) {
      std::uint32_t rgba = 0;
      if (bits <= 8) {
        const std::size_t bit = std::size_t{x} * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 is shifted by 4 and
        // pixel 1 by 0. An index past the colours read finds a zero entry and gives black.
        const std::uint32_t index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        rgba = palette[index];
        dst[0] = rgba & 0xFF;
        dst[1] = (rgba >> 8) & 0xFF;
        dst[2] = (rgba >> 16) & 0xFF;
        dst[3] = 255;
        continue;
      }
      std::uint32_t value = 0;
      if (bits == 16) value = le16(Bytes(src, stride), std::size_t{x} * 2);
      if (bits == 24) value = le24(Bytes(src, stride), std::size_t{x} * 3);
      if (bits == 32) value = le32(Bytes(src, stride), std::size_t{x} * 4);
      dst[0] = channel(value, masks[0]);
      dst[1] = channel(value, masks[1]);
      dst[2] = channel(value, masks[2]);
      // Without an alpha mask the pixel is opaque.
      dst[3] = masks[3] ? channel(value, masks[3]) : 255;
    }
  }
  return f;
}

}  // namespace pictures
