#include "capture/png_check.hpp"

#include <fmt/format.h>
#include <libdeflate.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "capture/deflate_join.hpp"
#include "capture/png.hpp"
#include "util/threads.hpp"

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

namespace {

// A file's header: its size, and whether it is plain and with how many bytes to a pixel.
struct Header {
  Checked checked;
  std::size_t channels = 0;
  std::size_t end = 0;  // just past the IHDR chunk
};
std::expected<Header, std::string> header_of(std::span<const std::uint8_t> file, std::uint64_t max_rgba_bytes) {
  if (file.size() < 8 || std::memcmp(file.data(), SIGNATURE, 8) != 0) {
    return std::unexpected(std::string("not a PNG file"));
  }
  auto header = chunk_at(file, 8);
  if (!header) return std::unexpected(header.error());
  if (header->type != "IHDR" || header->length != 13)
    return std::unexpected(std::string("the file has no IHDR chunk first"));
  if (!crc_ok(*header)) return std::unexpected(std::string("the IHDR chunk's CRC does not match"));
  const std::uint8_t* h = header->data;
  Header out;
  out.end = 8 + header->size();
  out.checked.width = u32_at(h);
  out.checked.height = u32_at(h + 4);
  const std::uint8_t depth = h[8], colour = h[9], interlace = h[12];
  const auto [width, height] = std::pair(out.checked.width, out.checked.height);
  if (width == 0 || height == 0 || width > MAX_LENGTH || height > MAX_LENGTH) {
    return std::unexpected(fmt::format("the picture's size {}x{} is out of range", width, height));
  }
  if (std::uint64_t{width} * height * 4 > max_rgba_bytes) {
    return std::unexpected(fmt::format("{}x{} pixels are over the {} MiB limit", width, height, max_rgba_bytes >> 20));
  }
  if (h[10] != 0 || h[11] != 0 || interlace > 1) return std::unexpected(std::string("the IHDR chunk is not valid"));
  out.checked.plain = depth == 8 && (colour == 2 || colour == 6) && interlace == 0;
  out.channels = colour == 6 ? 4 : 3;
  return out;
}

// A plain file's image data: every chunk's CRC checked up to IEND, the data gathered when it
// comes in more than one chunk.
struct ImageData {
  std::span<const std::uint8_t> bytes;
  std::vector<std::uint8_t> joined;
};
std::expected<ImageData, std::string> image_data(std::span<const std::uint8_t> file, const Header& header) {
  ImageData out;
  enum class Seen { Before, In, After } idat = Seen::Before;
  bool ended = false;
  for (std::size_t at = header.end; !ended;) {
    auto c = chunk_at(file, at);
    if (!c) return std::unexpected(c.error());
    if (!crc_ok(*c)) return std::unexpected(fmt::format("the {} chunk's CRC does not match", c->type));
    if (c->type == "IDAT") {
      if (idat == Seen::After) return std::unexpected(std::string("its image data is split by other chunks"));
      if (idat == Seen::In) {
        if (out.joined.empty()) out.joined.assign(out.bytes.begin(), out.bytes.end());
        out.joined.insert(out.joined.end(), c->data, c->data + c->length);
      } else {
        out.bytes = std::span(c->data, c->length);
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
  if (!out.joined.empty()) out.bytes = out.joined;
  return out;
}

std::size_t row_bytes(const Header& h) { return std::size_t{h.checked.width} * h.channels + 1; }

// Inflates the image data into `rows` (room for exactly the picture's rows) and checks every
// row's filter; gives how many bytes of the data the zlib stream took.
std::expected<std::size_t, std::string> inflate_rows(std::span<const std::uint8_t> data, const Header& h,
                                                     std::uint8_t* rows) {
  const std::size_t row = row_bytes(h);
  const std::size_t total = row * h.checked.height;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return std::unexpected(std::string("out of memory"));
  std::size_t taken = 0;
  switch (libdeflate_zlib_decompress_ex(inflater.get(), data.data(), data.size(), rows, total, &taken, nullptr)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_SHORT_OUTPUT:
      return std::unexpected(std::string("its image data holds less than the picture's rows"));
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return std::unexpected(std::string("its image data holds more than the picture's rows"));
    default:
      return std::unexpected(std::string("its image data is not a valid zlib stream"));
  }
  for (std::size_t y = 0; y < h.checked.height; ++y) {
    if (rows[y * row] > 4) return std::unexpected(fmt::format("row {} has an unknown filter", y));
  }
  return taken;
}

}  // namespace

std::expected<Checked, std::string> check(std::span<const std::uint8_t> file, std::uint64_t max_rgba_bytes) {
  auto header = header_of(file, max_rgba_bytes);
  if (!header) return std::unexpected(header.error());
  if (!header->checked.plain) return header->checked;
  auto data = image_data(file, *header);
  if (!data) return std::unexpected(data.error());
  Rows rows(row_bytes(*header) * header->checked.height);
  if (rows.data() == nullptr) return std::unexpected(std::string("out of memory"));
  if (auto inflated = inflate_rows(data->bytes, *header, rows.data()); !inflated) {
    return std::unexpected(inflated.error());
  }
  return header->checked;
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

std::vector<std::span<const std::uint8_t>> files(std::span<const std::uint8_t> body) {
  std::vector<std::span<const std::uint8_t>> out;
  std::size_t at = 0;
  while (at < body.size()) {
    const auto rest = body.subspan(at);
    // Where this file's IEND chunk ends, when it has one whole.
    std::optional<std::size_t> end;
    if (rest.size() >= 8 && std::memcmp(rest.data(), SIGNATURE, 8) == 0) {
      for (std::size_t c_at = 8;;) {
        auto c = chunk_at(rest, c_at);
        if (!c) break;
        c_at += c->size();
        if (c->type == "IEND") {
          end = c_at;
          break;
        }
      }
    }
    if (!end) {
      out.push_back(rest);
      break;
    }
    out.push_back(rest.first(*end));
    at += *end;
  }
  if (out.empty()) out.push_back(body);
  return out;
}

namespace {

constexpr int REPACK_LEVEL = 6;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A strip's rows as raw deflate blocks that the next strip's blocks may follow, and the
// Adler-32 of its rows.
struct Deflated {
  std::vector<std::uint8_t> blocks;
  std::uint32_t adler = 1;
  std::string error;
};

// A first row that was filtered against the zero row above the strip, filtered again to stand
// under the row the strip now follows: Up and Paeth against zeros are None and Sub with the same
// bytes; Average is undone and the row written unfiltered. False when nothing changed.
bool refilter_first_row(std::uint8_t* row, std::size_t row_size, std::size_t channels) {
  switch (row[0]) {
    case 2:
      row[0] = 0;
      return true;
    case 4:
      row[0] = 1;
      return true;
    case 3:
      for (std::size_t i = 1; i < row_size; ++i) {
        const std::uint8_t left = i > channels ? row[i - channels] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + left / 2);
      }
      row[0] = 0;
      return true;
    default:
      return false;
  }
}

// Checks one strip through to its last row and makes its deflate blocks: its own, cut out of its
// zlib stream, unless its first row had to change; then its rows packed again.
Deflated deflate_strip(std::span<const std::uint8_t> file, const Header& h, bool follows, bool last) {
  Deflated out;
  auto data = image_data(file, h);
  if (!data) return {{}, 1, data.error()};
  const std::size_t row = row_bytes(h);
  const std::size_t total = row * h.checked.height;
  Rows rows(total);
  if (rows.data() == nullptr) return {{}, 1, "out of memory"};
  auto taken = inflate_rows(data->bytes, h, rows.data());
  if (!taken) return {{}, 1, taken.error()};
  // Spare bytes after the blocks: the stored block that closes them and the walker's look-ahead.
  constexpr std::size_t SPARE = 16;
  if (follows && refilter_first_row(rows.data(), row, h.channels)) {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> packer(libdeflate_alloc_compressor(REPACK_LEVEL));
    if (!packer) return {{}, 1, "out of memory"};
    out.blocks.resize(libdeflate_deflate_compress_bound(packer.get(), total) + SPARE);
    const std::size_t n =
        libdeflate_deflate_compress(packer.get(), rows.data(), total, out.blocks.data(), out.blocks.size() - SPARE);
    if (n == 0) return {{}, 1, "its rows could not be packed again"};
    out.blocks.resize(n + SPARE);
    out.adler = libdeflate_adler32(1, rows.data(), total);
  } else {
    // The zlib stream's two header bytes and its Adler-32 trailer, which inflating has checked.
    const std::uint8_t* z = data->bytes.data();
    out.blocks.assign(z + 2, z + *taken - 4);
    out.blocks.resize(out.blocks.size() + SPARE);
    out.adler = u32_at(z + *taken - 4);
  }
  const std::size_t size = out.blocks.size() - SPARE;
  if (last) {
    out.blocks.resize(size);
    return out;
  }
  auto joinable = deflate::make_joinable(out.blocks.data(), size);
  if (!joinable) return {{}, 1, "its image data could not be joined"};
  out.blocks.resize(*joinable);
  return out;
}

}  // namespace

std::expected<Joined, std::string> join(std::span<const std::span<const std::uint8_t>> strips,
                                        std::uint32_t pixels_per_metre, std::uint64_t max_rgba_bytes) {
  if (strips.empty()) return std::unexpected(std::string("not a PNG file"));
  const std::size_t count = strips.size();
  const auto of_strip = [&](std::size_t i, const std::string& why) {
    return std::unexpected(count == 1 ? why : fmt::format("strip {} of {}: {}", i + 1, count, why));
  };
  std::vector<Header> headers;
  std::uint64_t height = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto h = header_of(strips[i], max_rgba_bytes);
    if (!h) return of_strip(i, h.error());
    if (!h->checked.plain) return of_strip(i, "a strip must be 8-bit RGB or RGBA and not interlaced");
    if (i > 0 && (h->checked.width != headers[0].checked.width || h->channels != headers[0].channels)) {
      return of_strip(i, "its rows are not the first strip's width and form");
    }
    height += h->checked.height;
    headers.push_back(*h);
  }
  const std::uint32_t width = headers[0].checked.width;
  if (height > MAX_LENGTH)
    return std::unexpected(fmt::format("the picture's size {}x{} is out of range", width, height));
  if (std::uint64_t{width} * height * 4 > max_rgba_bytes) {
    return std::unexpected(fmt::format("{}x{} pixels are over the {} MiB limit", width, height, max_rgba_bytes >> 20));
  }

  // The strips are checked and made ready side by side.
  std::vector<Deflated> parts(count);
  auto work = [&](std::size_t i) { parts[i] = deflate_strip(strips[i], headers[i], i > 0, i + 1 == count); };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < count; ++i) helpers.push_back(threads::spawn("kinbolt-png-join", [&, i] { work(i); }));
  work(0);
  for (auto& t : helpers) t.join();

  std::size_t zsize = 2 + 4;
  for (std::size_t i = 0; i < count; ++i) {
    if (!parts[i].error.empty()) return of_strip(i, parts[i].error);
    zsize += parts[i].blocks.size();
  }
  std::vector<std::uint8_t> zdata;
  zdata.reserve(zsize);
  zdata.push_back(0x78);  // deflate, 32 KiB window
  zdata.push_back(0x9c);
  std::uint32_t adler = 1;
  for (std::size_t i = 0; i < count; ++i) {
    zdata.insert(zdata.end(), parts[i].blocks.begin(), parts[i].blocks.end());
    adler = deflate::adler32_combine(adler, parts[i].adler, row_bytes(headers[i]) * headers[i].checked.height);
  }
  put_u32(zdata, adler);
  parts.clear();

  auto out = file_around(zdata, width, static_cast<std::uint32_t>(height),
                         headers[0].channels == 4 ? Colour::Rgba : Colour::Rgb, pixels_per_metre);
  return Joined{std::move(out), width, static_cast<std::uint32_t>(height)};
}

}  // namespace png
