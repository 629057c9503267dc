/*
 * Reads picture sizes from headers, decodes whole pictures within a pixel cap and a memory limit,
 * and scales frames down. For a full load, decode_bounded picks the decoder by the leading bytes,
 * and density_scale then supplies the factor between pixels and display size. The header readers
 * go by the extension and use pread, which leaves the descriptor's position alone. Buffered reads
 * from the current position, so decode_bounded expects a descriptor that stands at the start of
 * the file.
 */
#include "library/picture.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "capture/resize.hpp"
#include "library/paths.hpp"
#include "platform/decoders/decoders.hpp"
#include "util/unique_fd.hpp"

namespace history {
namespace fs = std::filesystem;

namespace {

std::string unreadable(std::string_view why) { return "could not read that capture: " + std::string(why); }

std::string too_large(std::uint64_t w, std::uint64_t h) {
  return fmt::format("That picture is too large to open in Kinbolt ({} by {}).", w, h);
}

// Reads a file front to back through an 8 KiB buffer.
class Buffered {
 public:
  explicit Buffered(int fd) : fd_(fd), buffer_(READ_CHUNK) {}
  // Up to `size` bytes; 0 at the end, -1 on an error.
  std::ptrdiff_t some(std::uint8_t* into, std::size_t size) {
    // A failed refill means either the end or an error; failed_ tells them apart.
    if (at_ == end_ && !refill()) return failed_ ? -1 : 0;
    // A short count is not the end: with 3 bytes left in the buffer and 8 wanted, this call gives
    // 3 and the next one refills.
    std::size_t n = std::min(size, end_ - at_);
    std::memcpy(into, buffer_.data() + at_, n);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  int error() const { return error_; }

 private:
  bool refill() {
    for (;;) {
      ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      // A read interrupted by a signal is simply tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failed_ = true;
        error_ = errno;
        return false;
      }
      at_ = 0;
      end_ = static_cast<std::size_t>(got);
      return got > 0;
    }
  }
  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

// Decodes with the library's bounds: a picture over the pixel cap is refused from its header
// with its own text; every other failure is an unreadable capture.
template <typename Decode>
std::expected<Decoded, std::string> bounded(Decode decode) {
  std::optional<std::string> refused;
  auto admit = [&](std::uint32_t w, std::uint32_t h) -> std::expected<void, std::string> {
    // Widened before the multiplication: 65536 by 65536 would wrap to 0 in 32 bits and slip under
    // the cap.
    if (std::uint64_t{w} * h > MAX_PIXELS) {
      refused = too_large(w, h);
      return std::unexpected(*refused);
    }
    return {};
  };
  auto frame = decode(platform::decoders::Admit(admit));
  // Checked before the decoder's own result, so the user gets the size message and not the general
  // unreadable text.
  if (refused) return std::unexpected(*refused);
  if (!frame) return std::unexpected(unreadable(frame.error()));
  return Decoded{frame->width, frame->height, std::move(frame->pixels)};
}

// The signature already read, then the rest of the file.
platform::decoders::Reader rest_of(Buffered& in, std::span<const std::uint8_t> head) {
  // The reader refers to the buffer and to the caller's signature bytes, so both must outlive it.
  // With 8 signature bytes and requests of 5, it gives 5, then 3, then bytes from the file.
  return [&in, head](std::uint8_t* into, std::size_t size) mutable -> std::ptrdiff_t {
    if (!head.empty()) {
      std::size_t n = std::min(size, head.size());
      std::memcpy(into, head.data(), n);
      head = head.subspan(n);
      return static_cast<std::ptrdiff_t>(n);
    }
    return in.some(into, size);
  };
}

// TurboJPEG takes the whole file: it is read up to the memory limit.
std::expected<Decoded, std::string> decode_jpeg(Buffered& in, std::span<const std::uint8_t> head) {
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  std::uint8_t chunk[READ_CHUNK];
  for (;;) {
    auto got = in.some(chunk, sizeof chunk);
    if (got < 0) return std::unexpected(unreadable(std::strerror(in.error())));
    if (got == 0) break;
    // Tested before the insert, so the collected bytes never exceed the limit; a file of exactly
    // the limit is accepted.
    if (bytes.size() + static_cast<std::size_t>(got) > DECODE_MEMORY_LIMIT) {
      return std::unexpected(unreadable("memory limit exceeded"));
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bounded([&](const auto& admit) { return platform::decoders::jpeg(bytes, DECODE_MEMORY_LIMIT, admit); });
}

// The big-endian 32-bit number at p.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Loops over short reads and returns true only when all bytes arrived; a file that ends early is a
// failure.
bool pread_all(int fd, std::uint8_t* into, std::size_t size, off_t at) {
  while (size > 0) {
    ssize_t got = ::pread(fd, into, size, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The 24 bytes are the signature (8), the first chunk's length (4) and type (4), then width at 16
// and height at 20, both big-endian.
std::optional<Dimensions> png_dimensions(int fd) {
  std::uint8_t head[24];
  if (!pread_all(fd, head, sizeof head, 0)) return std::nullopt;
  if (std::memcmp(head, PNG_SIGNATURE, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
  return Dimensions{be32(head + 16), be32(head + 20)};
}

// Walks the JPEG markers to the first start-of-frame.
std::optional<Dimensions> jpeg_dimensions(int fd) {
  std::uint8_t b[9];
  if (!pread_all(fd, b, 2, 0) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  off_t at = 2;
  // Each turn moves at least one byte forward; the cap bounds the number of reads on a long run of
  // fill bytes.
  for (int guard = 0; guard < 100000; ++guard) {
    if (!pread_all(fd, b, 2, at)) return std::nullopt;
    if (b[0] != 0xFF) return std::nullopt;
    std::uint8_t marker = b[1];
    if (marker == 0xFF) {  // fill byte
      at += 1;
      continue;
    }
    // These markers stand alone with no length field, so only their two bytes are skipped.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    // Nine bytes cover the marker (2), length (2), sample precision (1), height (2) and width (2).
    // Height is stored first, so the width comes from bytes 7 and 8.
    if (!pread_all(fd, b, 9, at)) return std::nullopt;
    std::uint32_t length = (std::uint32_t{b[2]} << 8) | b[3];
    // C4, C8 and CC lie inside the start-of-frame range but do not begin a frame, so their bytes
    // must not be taken for a size.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // The length counts its own two bytes, so 7 is the least that includes precision, height and
      // width.
      if (length < 7) return std::nullopt;
      return Dimensions{(std::uint32_t{b[7]} << 8) | b[8], (std::uint32_t{b[5]} << 8) | b[6]};
    }
    if (length < 2) return std::nullopt;
    // The length excludes the marker: a segment of length 16 moves the position by 18.
    at += 2 + static_cast<off_t>(length);
  }
  return std::nullopt;
}

std::optional<Dimensions> gif_dimensions(int fd) {
  std::uint8_t head[10];
  if (!pread_all(fd, head, sizeof head, 0) || std::memcmp(head, "GIF8", 4) != 0) return std::nullopt;
  // GIF numbers are little-endian: the bytes 80 02 (hex) make 0x0280, or 640.
  return Dimensions{std::uint32_t{head[6]} | (std::uint32_t{head[7]} << 8),
                    std::uint32_t{head[8]} | (std::uint32_t{head[9]} << 8)};
}

UniqueFd open_read(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

}  // namespace

// Goes by the extension, so a PNG named "x.jpg" gives none here although decode_bounded can still
// decode it.
std::optional<Dimensions> header_dimensions(const fs::path& path) {
  auto kind = kind_of(path);
  if (!kind || *kind == Kind::Video) return std::nullopt;
  auto fd = open_read(path);
  if (!fd.valid()) return std::nullopt;
  std::string ext = path.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return png_dimensions(fd.get());
  if (ext == ".gif") return gif_dimensions(fd.get());
  // Only "jpg" and "jpeg" are left, as kind_of has ruled out the rest.
  return jpeg_dimensions(fd.get());
}

std::expected<Decoded, std::string> decode_bounded(int fd) {
  Buffered in(fd);
  std::uint8_t head[8];
  std::size_t have = 0;
  // One call may give fewer bytes than asked. A file shorter than 8 bytes leaves a smaller count,
  // which is why each signature test below checks it first.
  while (have < sizeof head) {
    auto got = in.some(head + have, sizeof head - have);
    if (got < 0) return std::unexpected(unreadable(std::strerror(in.error())));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  std::span<const std::uint8_t> start(head, have);
  if (have == 8 && std::memcmp(head, PNG_SIGNATURE, 8) == 0) {
    return bounded(
        [&](const auto& admit) { return platform::decoders::png(rest_of(in, start), DECODE_MEMORY_LIMIT, admit); });
  }
  if (have >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return decode_jpeg(in, start);
  if (have >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) {
    return bounded(
        [&](const auto& admit) { return platform::decoders::gif(rest_of(in, start), DECODE_MEMORY_LIMIT, admit); });
  }
  return std::unexpected(unreadable("the image format could not be determined"));
}

std::expected<Decoded, std::string> decode_png_bytes(const std::vector<std::uint8_t>& png) {
  return bounded([&](const auto& admit) { return platform::decoders::png(png, DECODE_MEMORY_LIMIT, admit); });
}

double density_scale(const fs::path& path) {
  auto fd = open_read(path);
  if (!fd.valid()) return 1.0;
  std::uint8_t head[8];
  if (!pread_all(fd.get(), head, 8, 0) || std::memcmp(head, PNG_SIGNATURE, 8) != 0) return 1.0;
  off_t at = 8;
  for (int guard = 0; guard < 10000; ++guard) {
    std::uint8_t chunk[8];
    if (!pread_all(fd.get(), chunk, 8, at)) return 1.0;
    std::uint32_t length = be32(chunk);
    // The density chunk has to precede the image data, so the search can end here without walking
    // the rest.
    if (std::memcmp(chunk + 4, "IDAT", 4) == 0 || std::memcmp(chunk + 4, "IEND", 4) == 0) return 1.0;
    if (std::memcmp(chunk + 4, "pHYs", 4) == 0) {
      std::uint8_t body[9];
      if (length < 9 || !pread_all(fd.get(), body, 9, at + 8)) return 1.0;
      std::uint32_t per_metre = be32(body);
      // Unit 1 means pixels per metre; otherwise the numbers give just an aspect ratio.
      if (body[8] != 1 || per_metre == 0) return 1.0;
      // Converts to dots per inch, divides by 72 and rounds to the nearest quarter: 5669 per metre
      // is about 143.99 dpi, or 1.9999, which becomes 2.0.
      double s = std::round(per_metre * 0.0254 / 72.0 * 4.0) / 4.0;
      return s >= 1.0 && s <= 4.0 ? s : 1.0;
    }
    // The 12 is length, type and checksum, 4 bytes each: a 13-byte IHDR at 8 leads to the next
    // chunk at 33.
    at += 12 + static_cast<off_t>(length);
  }
  return 1.0;
}

std::expected<capture::Frame, std::string> fit(const capture::Frame& frame, double box) {
  // NaN and scales below 1 count as 1.
  double scale = std::isnan(frame.display.scale) ? 1.0 : std::max(frame.display.scale, 1.0);
  double wanted = scale * box;
  // Converting a double that is out of range is undefined, so large values are capped first.
  auto limit = wanted >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(wanted);
  std::uint32_t longer = std::max({frame.width, frame.height, 1u});
  // Frames are never enlarged; one that already fits is returned as it is.
  if (limit >= longer) return frame;
  // A 3000 by 1500 frame at scale 2 with a box of 500 has limit 1000, so the ratio is one third
  // and the result 1000 by 500.
  double ratio = static_cast<double>(limit) / longer;
  auto side = [&](std::uint32_t v) {
    // The floor of 1 keeps thin pictures alive: 4000 by 1 at limit 100 would otherwise round to a
    // height of 0.
    return static_cast<std::uint32_t>(std::max(1.0, capture::round_half_away(v * ratio)));
  };
  std::uint64_t needed = std::uint64_t{frame.width} * frame.height * 4;
  if (frame.pixels.size() < needed) return std::unexpected(std::string("capture was not tightly packed rgba"));
  return resize::resize(frame, side(frame.width), side(frame.height), resize::Filter::Triangle);
}

std::expected<capture::Frame, std::string> load(const fs::path& path) {
  auto fd = open_read(path);
  if (!fd.valid()) return std::unexpected(unreadable(std::strerror(errno)));
  auto decoded = decode_bounded(fd.get());
  if (!decoded) return std::unexpected(decoded.error());
  capture::Frame frame;
  frame.width = decoded->width;
  frame.height = decoded->height;
  frame.pixels = std::move(decoded->rgba);
  // Opens the path a second time. Files that are not PNG get 1.0, so their display size equals
  // their pixel size; a 2880-pixel-wide PNG at scale 2 is shown 1440 wide.
  double scale = density_scale(path);
  frame.display.scale = scale;
  frame.display.w = frame.width / scale;
  frame.display.h = frame.height / scale;
  frame.display.primary = true;
  return frame;
}

}  // namespace history
