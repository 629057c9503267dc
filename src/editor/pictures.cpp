/*
 * Turns a picture file, or bytes already in memory, into an upright frame, or into a refusal that
 * carries its reason and the name to show. Cheap checks come first: `read` tests the format and
 * declared size on the first part of the file, and only then loads the rest. `read_bytes` repeats
 * those checks on the full data, since it can be called by itself and small files skip the early
 * test. It then decodes, checks the real size and sets orientation and scale.
 */
#include "editor/pictures.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>

#include "editor/picture_header.hpp"
#include "platform/decoders/decoders.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace pictures {

std::string Refused::text() const {
  switch (kind) {
    case Kind::Unsupported:
      return fmt::format("Couldn’t open “{}”. Kinbolt opens PNG, JPEG, WebP, GIF, BMP and TIFF pictures.", name);
    case Kind::TooBig:
      return fmt::format("“{}” is too big to open. The most is 50 megapixels.", name);
    case Kind::Damaged:
      return fmt::format("Couldn’t read “{}”. The file may be damaged.", name);
    case Kind::NotAllowed:
      return fmt::format("Kinbolt isn’t allowed to open “{}”.", name);
  }
  return {};
}

std::string name_of(const std::filesystem::path& path) {
  auto last = path.filename().native();
  if (last.empty() || last == "." || last == "..") {
    // "a/b/" names b; the root has no name.
    auto parent = path.parent_path();
    if (!path.native().empty() && path.native().back() == '/' && parent != path) {
      auto up = parent.filename().native();
      if (!up.empty() && up != "/") return utf8::lossy(up);
    }
    // Reached for an empty path, the root, and paths ending in "." or "..".
    return "that file";
  }
  return utf8::lossy(last);
}

bool named_like(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 8> EXTENSIONS = {"png", "jpg", "jpeg", "webp",
                                                                 "gif", "bmp", "tif",  "tiff"};
  auto ext = path.extension().native();
  // No extension gives an empty string and a trailing dot gives "."; neither has letters to
  // compare.
  if (ext.size() < 2) return false;
  std::string lower;
  // Only ASCII letters are lowered, so the result does not depend on the locale.
  for (char c : ext.substr(1)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (auto e : EXTENSIONS)
    if (lower == e) return true;
  return false;
}

double density_scale(std::uint32_t pixels_per_metre) {
  if (pixels_per_metre == 0) return 1.0;
  const double dpi = pixels_per_metre * 0.0254;
  // Densities outside this range count as scale 1, which keeps the result between 1 and 8. For
  // example, 3780 pixels a metre is about 96 dpi, 2.67 half steps, rounded to 3, so 1.5.
  if (dpi < 72.5 || dpi > 72.0 * 8) return 1.0;
  // Whole and half steps only, so that 144 dpi stored as 5669 pixels a metre reads as 2.
  return std::round(dpi / 72.0 * 2.0) / 2.0;
}

std::expected<capture::Frame, Refused> read_bytes(std::span<const std::uint8_t> bytes, const std::string& name) {
  using K = Refused::Kind;
  auto format = sniff(bytes.first(std::min(bytes.size(), SNIFF_BYTES)));
  if (!format) return std::unexpected(Refused{K::Unsupported, name});
  auto header = read_header(bytes);
  if (!header) return std::unexpected(Refused{K::Damaged, name});
  // The product is taken in 64 bits; two large 32-bit sizes could otherwise wrap to a small number
  // and pass.
  if (std::uint64_t{header->width} * header->height > MAX_PIXELS) return std::unexpected(Refused{K::TooBig, name});
  platform::decoders::Decoded decoded;
  switch (*format) {
    case Format::Png:
      decoded = platform::decoders::png(bytes, MAX_DECODE_BYTES);
      break;
    case Format::Jpeg:
      decoded = platform::decoders::jpeg(bytes, MAX_DECODE_BYTES);
      break;
    case Format::Gif:
      decoded = platform::decoders::gif(bytes, MAX_DECODE_BYTES);
      break;
    case Format::Webp:
      decoded = platform::decoders::webp(bytes, MAX_DECODE_BYTES);
      break;
    case Format::Tiff:
      decoded = platform::decoders::tiff(bytes, MAX_DECODE_BYTES);
      break;
    case Format::Bmp:
      decoded = decode_bmp(bytes);
      break;
  }
  if (!decoded) return std::unexpected(Refused{K::Damaged, name});
  // The decoder's own size holds, should the header have said otherwise.
  if (std::uint64_t{decoded->width} * decoded->height > MAX_PIXELS) return std::unexpected(Refused{K::TooBig, name});
  capture::Frame frame = std::move(*decoded);
  // The orientation comes from the file's bytes, not from the decoded frame, and may swap width
  // and height; the pixel count checked above stays the same.
  if (*format == Format::Jpeg) frame = apply_orientation(std::move(frame), jpeg_orientation(bytes));
  // Only the PNG parser fills in a density, so pictures of the other formats get scale 1.
  frame.display = capture::DisplayInfo{0, 0, 0, 0, density_scale(header->pixels_per_metre), 0, false};
  return frame;
}

std::expected<capture::Frame, Refused> read(const std::filesystem::path& path) {
  using K = Refused::Kind;
  const auto name = name_of(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == EACCES || errno == EPERM) return std::unexpected(Refused{K::NotAllowed, name});
    return std::unexpected(Refused{K::Unsupported, name});
  }
  struct stat st {};
  // Directories, devices and pipes are refused here, before anything is read from them.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(Refused{K::Unsupported, name});
  std::vector<std::uint8_t> bytes;
  // The reported size only saves reallocations; the loop reads until the end, so a file that grows
  // or shrinks meanwhile is still taken as it is found.
  bytes.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  std::array<std::uint8_t, 1 << 16> chunk{};
  bool recognised = false;
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    // A signal interrupted the read before any data came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == EACCES || errno == EPERM) return std::unexpected(Refused{K::NotAllowed, name});
      // Once the start has proved to be a picture, a read error means a damaged file; before that
      // nothing is known about the format.
      return std::unexpected(Refused{recognised ? K::Damaged : K::Unsupported, name});
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    // Runs at most once. A file shorter than this never gets here and is judged by `read_bytes`
    // after the loop.
    if (!recognised && bytes.size() >= SNIFF_BYTES) {
      // Anything that is not a picture is refused without reading the rest.
      if (!sniff(std::span(bytes).first(SNIFF_BYTES))) return std::unexpected(Refused{K::Unsupported, name});
      // Finding no header yet is no refusal: a JPEG's frame header may lie beyond the bytes read
      // so far, and `read_bytes` looks again with all of them.
      recognised = true;
      // A picture too big to open is refused from its header, before the rest is read.
      if (auto header = read_header(bytes); header && std::uint64_t{header->width} * header->height > MAX_PIXELS) {
        return std::unexpected(Refused{K::TooBig, name});
      }
    }
  }
  return read_bytes(bytes, name);
}

}  // namespace pictures
