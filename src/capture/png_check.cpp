#include "capture/png_check.hpp"

#include <fmt/format.h>
#include <libdeflate.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace png {

namespace {

constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t MAX_LENGTH = 0x7fffffffu;

std::uint32_t u32_at(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

struct Chunk {
  std::string_view type;
  std::size_t at = 0;  // offset of its length field
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size() const { return std::size_t{length} + 12; }
};

// The chunk at `at`, whole within the file, or why not.
std::expected<Chunk, std::string> chunk_at(std::span<const std::uint8_t> file, std::size_t at) {
  if (file.size() - at < 8) return std::unexpected(std::string("the file ends before its IEND chunk"));
  Chunk c;
  c.at = at;
  c.length = u32_at(file.data() + at);
  c.type = std::string_view(reinterpret_cast<const char*>(file.data() + at + 4), 4);
  if (c.length > MAX_LENGTH) return std::unexpected(std::string("a chunk's length is out of range"));
  if (file.size() - at - 8 < std::size_t{c.length} + 4) {
    return std::unexpected(fmt::format("the file ends inside its {} chunk", c.type));
  }
  c.data = file.data() + at + 8;
  return c;
}

bool crc_ok(const Chunk& c) {
  return libdeflate_crc32(0, c.data - 4, std::size_t{c.length} + 4) == u32_at(c.data + c.length);
}

// Room for the inflated rows, mapped on its own and backed by huge pages where the kernel allows:
// faulting tens of megabytes in page by page costs many times more than inflating into them.
class Rows {
 public:
  explicit Rows(std::size_t size) : size_(size + HUGE) {
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    map_ = p;
    data_ = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(p) + HUGE - 1) & ~(HUGE - 1));
    ::madvise(data_, size, MADV_HUGEPAGE);
  }
  ~Rows() {
    if (map_ != nullptr) ::munmap(map_, size_);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  std::uint8_t* data() const { return data_; }

 private:
  static constexpr std::uintptr_t HUGE = 2u << 20;
  std::size_t size_;
  void* map_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::expected<Checked, std::string> check(std::span<const std::uint8_t> file, std::uint64_t max_rgba_bytes) {
  if (file.size() < 8 || std::memcmp(file.data(), SIGNATURE, 8) != 0) {
    return std::unexpected(std::string("not a PNG file"));
  }
  auto header = chunk_at(file, 8);
  if (!header) return std::unexpected(header.error());
  if (header->type != "IHDR" || header->length != 13)
    return std::unexpected(std::string("the file has no IHDR chunk first"));
  if (!crc_ok(*header)) return std::unexpected(std::string("the IHDR chunk's CRC does not match"));
  const std::uint8_t* h = header->data;
  Checked out;
  out.width = u32_at(h);
  out.height = u32_at(h + 4);
  const std::uint8_t depth = h[8], colour = h[9], interlace = h[12];
  if (out.width == 0 || out.height == 0 || out.width > MAX_LENGTH || out.height > MAX_LENGTH) {
    return std::unexpected(fmt::format("the picture's size {}x{} is out of range", out.width, out.height));
  }
  if (std::uint64_t{out.width} * out.height * 4 > max_rgba_bytes) {
    return std::unexpected(
        fmt::format("{}x{} pixels are over the {} MiB limit", out.width, out.height, max_rgba_bytes >> 20));
  }
  if (h[10] != 0 || h[11] != 0 || interlace > 1) return std::unexpected(std::string("the IHDR chunk is not valid"));
  out.plain = depth == 8 && (colour == 2 || colour == 6) && interlace == 0;
  if (!out.plain) return out;

  // The chunks up to IEND; the image data gathered when it comes in more than one chunk.
  std::span<const std::uint8_t> data;
  std::vector<std::uint8_t> joined;
  enum class Seen { Before, In, After } idat = Seen::Before;
  bool ended = false;
  for (std::size_t at = 8 + header->size(); !ended;) {
    auto c = chunk_at(file, at);
    if (!c) return std::unexpected(c.error());
    if (!crc_ok(*c)) return std::unexpected(fmt::format("the {} chunk's CRC does not match", c->type));
    if (c->type == "IDAT") {
      if (idat == Seen::After) return std::unexpected(std::string("its image data is split by other chunks"));
      if (idat == Seen::In) {
        if (joined.empty()) joined.assign(data.begin(), data.end());
        joined.insert(joined.end(), c->data, c->data + c->length);
      } else {
        data = std::span(c->data, c->length);
      }
      idat = Seen::In;
    } else {
      if (idat == Seen::In) idat = Seen::After;
      if (c->type == "IEND") {
        ended = true;
      } else if (c->type == "IHDR" || (c->type != "PLTE" && (c->type[0] & 0x20) == 0)) {
        return std::unexpected(fmt::format("unexpected {} chunk", c->type));
      }
    }
    at += c->size();
  }
  if (idat == Seen::Before) return std::unexpected(std::string("the file has no image data"));
  if (!joined.empty()) data = joined;

  const std::size_t row = std::size_t{out.width} * (colour == 6 ? 4 : 3) + 1;
  const std::size_t total = row * out.height;
  Rows rows(total);
  if (rows.data() == nullptr) return std::unexpected(std::string("out of memory"));
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return std::unexpected(std::string("out of memory"));
  switch (libdeflate_zlib_decompress(inflater.get(), data.data(), data.size(), rows.data(), total, nullptr)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_SHORT_OUTPUT:
      return std::unexpected(std::string("its image data holds less than the picture's rows"));
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return std::unexpected(std::string("its image data holds more than the picture's rows"));
    default:
      return std::unexpected(std::string("its image data is not a valid zlib stream"));
  }
  for (std::size_t y = 0; y < out.height; ++y) {
    if (rows.data()[y * row] > 4) return std::unexpected(fmt::format("row {} has an unknown filter", y));
  }
  return out;
}

std::vector<std::uint8_t> with_density(std::span<const std::uint8_t> file, std::uint32_t pixels_per_metre) {
  std::vector<std::uint8_t> out(file.begin(), file.begin() + 8);
  out.reserve(file.size() + 21);
  auto copy = [&](const Chunk& c) { out.insert(out.end(), file.begin() + c.at, file.begin() + c.at + c.size()); };
  auto header = chunk_at(file, 8);
  copy(*header);
  const std::size_t phys = out.size();
  put_u32(out, 9);
  out.insert(out.end(), {'p', 'H', 'Y', 's'});
  put_u32(out, pixels_per_metre);
  put_u32(out, pixels_per_metre);
  out.push_back(1);  // unit: metre
  put_u32(out, libdeflate_crc32(0, out.data() + phys + 4, 13));
  for (std::size_t at = 8 + header->size();;) {
    auto c = chunk_at(file, at);
    if (c->type == "IDAT" || c->type == "IEND") copy(*c);
    if (c->type == "IEND") break;
    at += c->size();
  }
  return out;
}

}  // namespace png
