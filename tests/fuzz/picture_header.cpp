// The picture header reader (format and declared size, before any pixel is decoded), the EXIF
// orientation reader and the BMP reader, on any bytes.
#include "editor/picture_header.hpp"

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto header = pictures::read_header(bytes);
  if (header) fuzz::expect(pictures::sniff(bytes) == header->format, "the header's format is not the sniffed one");
  const int orientation = pictures::jpeg_orientation(bytes);
  fuzz::expect(orientation >= 1 && orientation <= 8, "an orientation out of range");
  // Only pictures of a size worth decoding here, so that a run stays quick.
  if (header && header->format == pictures::Format::Bmp && std::uint64_t{header->width} * header->height <= 1 << 20) {
    if (auto bmp = pictures::decode_bmp(bytes)) {
      fuzz::expect(bmp->pixels.size() == std::size_t{bmp->width} * bmp->height * 4, "BMP pixels do not match the size");
      auto turned = pictures::apply_orientation(*bmp, orientation == 1 ? 6 : orientation);
      fuzz::expect(turned.pixels.size() == bmp->pixels.size(), "turning changed the picture's size");
    }
  }
  return 0;
}
