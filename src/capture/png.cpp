#include "capture/png.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "capture/frame.hpp"
#include "util/threads.hpp"

namespace png {

namespace {

constexpr std::size_t IDAT_CHUNK_BYTES = 1 << 20;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t n) {
  put_u32(out, static_cast<std::uint32_t>(n));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (n > 0) out.insert(out.end(), data, data + n);
  put_u32(out, libdeflate_crc32(0, out.data() + start, n + 4));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

constexpr std::size_t MAX_STRIPS = 8;
constexpr std::size_t MIN_STRIP_BYTES = 1 << 20;
constexpr std::size_t CHUNK_BYTES = 1 << 20;
// The levels an adaptive encode chooses between, and how it chooses: samples of each chunk that
// pack to more than this share of their size at the fast level are packed at that level.
constexpr int PACKED_LEVEL = 6;
constexpr int FAST_LEVEL = 1;
constexpr std::size_t SAMPLES = 4;
constexpr std::size_t SAMPLE_BYTES = 16 * 1024;
constexpr double POOR_PACKING = 0.3;

enum class Last { No, Yes };

struct Strip {
  std::uint32_t first_row = 0, end_row = 0;
  std::vector<std::uint8_t> deflated;  // raw deflate; byte-aligned and not final unless last
  std::uint32_t adler = 1;
  std::size_t filtered_bytes = 0;
  std::string error;
};

std::uint32_t adler32_combine(std::uint32_t a1, std::uint32_t a2, std::size_t len2) {
  constexpr std::uint32_t BASE = 65521;
  const std::uint32_t rem = static_cast<std::uint32_t>(len2 % BASE);
  std::uint32_t sum1 = a1 & 0xffff;
  std::uint32_t sum2 = static_cast<std::uint32_t>((static_cast<std::uint64_t>(rem) * sum1) % BASE);
  sum1 += (a2 & 0xffff) + BASE - 1;
  sum2 += ((a1 >> 16) & 0xffff) + ((a2 >> 16) & 0xffff) + BASE - rem;
  if (sum1 >= BASE) sum1 -= BASE;
  if (sum1 >= BASE) sum1 -= BASE;
  if (sum2 >= (BASE << 1)) sum2 -= (BASE << 1);
  if (sum2 >= BASE) sum2 -= BASE;
  return sum1 | (sum2 << 16);
}

// Reads the block structure of a deflate stream, to find where its final block begins and
// where the stream ends (libdeflate does not tell).
class BlockWalker {
 public:
  BlockWalker(const std::uint8_t* data, std::size_t size) : data_(data), bits_(size * 8) {}

  struct Ends {
    std::size_t final_header_bit;
    std::size_t end_bit;
  };

  std::optional<Ends> walk() {
    for (;;) {
      const std::size_t header = pos_;
      const unsigned final = take(1);
      const unsigned type = take(2);
      bool ok = false;
      if (type == 0) {
        ok = stored();
      } else if (type == 1) {
        ok = fixed_tables() && symbols();
      } else if (type == 2) {
        ok = dynamic_tables() && symbols();
      }
      if (!ok || pos_ > bits_) return std::nullopt;
      if (final) return Ends{header, pos_};
    }
  }

 private:
  static constexpr unsigned MAX_BITS = 15;

  std::uint64_t peek() const {
    // The caller's buffer has 8 readable bytes past its end.
    std::uint64_t v = 0;
    std::memcpy(&v, data_ + (pos_ >> 3), 8);
    return v >> (pos_ & 7);
  }
  unsigned take(unsigned n) {
    const unsigned v = static_cast<unsigned>(peek() & ((1ull << n) - 1));
    pos_ += n;
    return v;
  }

  // A canonical Huffman code: a direct table for codes of up to FAST_BITS bits, and the
  // canonical order for the longer ones.
  static constexpr unsigned FAST_BITS = 10;
  struct Table {
    std::uint16_t fast_symbol[1u << FAST_BITS];
    std::uint8_t fast_length[1u << FAST_BITS];
    std::uint16_t count[MAX_BITS + 1];
    std::uint16_t first_code[MAX_BITS + 1];
    std::uint16_t first_index[MAX_BITS + 1];
    std::uint16_t sorted[320];
  };
  static bool build(Table& t, const std::uint8_t* lengths, unsigned count) {
    std::memset(t.count, 0, sizeof t.count);
    std::memset(t.fast_length, 0, sizeof t.fast_length);
    for (unsigned i = 0; i < count; ++i) t.count[lengths[i]]++;
    t.count[0] = 0;
    unsigned code = 0, index = 0;
    unsigned next[MAX_BITS + 1] = {};
    for (unsigned bits = 1; bits <= MAX_BITS; ++bits) {
      code = (code + t.count[bits - 1]) << 1;
      t.first_code[bits] = static_cast<std::uint16_t>(code);
      t.first_index[bits] = static_cast<std::uint16_t>(index);
      next[bits] = code;
      index += t.count[bits];
      if (t.count[bits] > (1u << bits)) return false;
    }
    unsigned fill_index[MAX_BITS + 1];
    for (unsigned bits = 1; bits <= MAX_BITS; ++bits) fill_index[bits] = t.first_index[bits];
    for (unsigned s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      t.sorted[fill_index[len]++] = static_cast<std::uint16_t>(s);
      const unsigned c = next[len]++;
      if (c >= (1u << len)) return false;
      if (len > FAST_BITS) continue;
      unsigned reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed |= ((c >> b) & 1) << (len - 1 - b);
      for (unsigned fill = reversed; fill < (1u << FAST_BITS); fill += 1u << len) {
        t.fast_symbol[fill] = static_cast<std::uint16_t>(s);
        t.fast_length[fill] = static_cast<std::uint8_t>(len);
      }
    }
    return true;
  }
  int decode(const Table& t) {
    const std::uint64_t window = peek();
    const unsigned fast = static_cast<unsigned>(window & ((1u << FAST_BITS) - 1));
    if (const unsigned len = t.fast_length[fast]; len != 0) {
      pos_ += len;
      return t.fast_symbol[fast];
    }
    unsigned code = 0;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
      code = (code << 1) | static_cast<unsigned>((window >> (len - 1)) & 1);
      const unsigned offset = code - t.first_code[len];
      if (code >= t.first_code[len] && offset < t.count[len]) {
        pos_ += len;
        return t.sorted[t.first_index[len] + offset];
      }
    }
    return -1;
  }

  bool stored() {
    pos_ = (pos_ + 7) & ~std::size_t{7};
    const unsigned len = take(16);
    const unsigned nlen = take(16);
    if ((len ^ 0xffff) != nlen) return false;
    pos_ += static_cast<std::size_t>(len) * 8;
    return true;
  }

  bool fixed_tables() {
    std::uint8_t l[288];
    std::fill(l, l + 144, 8);
    std::fill(l + 144, l + 256, 9);
    std::fill(l + 256, l + 280, 7);
    std::fill(l + 280, l + 288, 8);
    std::uint8_t d[30];
    std::fill(d, d + 30, 5);
    return build(lit_, l, 288) && build(dist_, d, 30);
  }

  bool dynamic_tables() {
    const unsigned hlit = take(5) + 257, hdist = take(5) + 1, hclen = take(4) + 4;
    static constexpr std::uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t cl[19] = {};
    for (unsigned i = 0; i < hclen; ++i) cl[ORDER[i]] = static_cast<std::uint8_t>(take(3));
    Table clt;
    if (!build(clt, cl, 19)) return false;
    std::uint8_t lengths[320] = {};
    unsigned n = 0;
    while (n < hlit + hdist) {
      if (pos_ > bits_) return false;
      const int sym = decode(clt);
      if (sym < 0) return false;
      if (sym < 16) {
        lengths[n++] = static_cast<std::uint8_t>(sym);
      } else {
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (sym == 16) {
          if (n == 0) return false;
          value = lengths[n - 1];
          repeat = 3 + take(2);
        } else if (sym == 17) {
          repeat = 3 + take(3);
        } else {
          repeat = 11 + take(7);
        }
        if (n + repeat > hlit + hdist) return false;
        while (repeat-- > 0) lengths[n++] = value;
      }
    }
    return build(lit_, lengths, hlit) && build(dist_, lengths + hlit, hdist);
  }

  bool symbols() {
    for (;;) {
      if (pos_ > bits_) return false;
      const int sym = decode(lit_);
      if (sym < 0) return false;
      if (sym < 256) continue;
      if (sym == 256) return true;
      const unsigned l = static_cast<unsigned>(sym) - 257;
      if (l > 28) return false;
      pos_ += (l < 8 || l == 28) ? 0 : (l - 4) / 4;
      const int d = decode(dist_);
      if (d < 0 || d > 29) return false;
      pos_ += d < 4 ? 0 : static_cast<unsigned>(d) / 2 - 1;
    }
  }

  const std::uint8_t* data_;
  std::size_t bits_;
  std::size_t pos_ = 0;
  Table lit_, dist_;
};

// Makes a raw deflate stream non-final and closes it with an empty stored block, so that the
// next stream's blocks follow on a byte boundary. `d` has 16 spare bytes after `n`; gives the
// new length, or none when the stream cannot be read.
std::optional<std::size_t> make_joinable(std::uint8_t* d, std::size_t n) {
  std::memset(d + n, 0, 16);  // the walker reads up to 8 bytes ahead
  auto ends = BlockWalker(d, n).walk();
  if (!ends || (ends->end_bit + 7) / 8 != n) return std::nullopt;
  d[ends->final_header_bit >> 3] &= static_cast<std::uint8_t>(~(1u << (ends->final_header_bit & 7)));
  // Three zero header bits (not final, stored), padding to the byte, LEN 0, NLEN 0xffff.
  const std::size_t end = ends->end_bit;
  std::size_t bytes = (end + 3 + 7) / 8;
  if (end % 8 != 0) d[end >> 3] &= static_cast<std::uint8_t>((1u << (end % 8)) - 1);
  for (std::size_t i = (end + 7) / 8; i < bytes; ++i) d[i] = 0;
  d[bytes++] = 0x00;
  d[bytes++] = 0x00;
  d[bytes++] = 0xff;
  d[bytes++] = 0xff;
  return bytes;
}

// Whether these filtered bytes look like a photograph or noise, judged from a few samples packed
// at the fast level: such bytes pack barely smaller at a higher level, which takes many times longer.
// `scratch` holds `room` bytes.
bool packs_poorly(libdeflate_compressor* fast, const std::uint8_t* bytes, std::size_t size, std::uint8_t* scratch,
                  std::size_t room) {
  std::size_t in = 0, out = 0;
  for (std::size_t k = 0; k < SAMPLES; ++k) {
    const std::size_t at = size * k / SAMPLES;
    const std::size_t n = std::min(SAMPLE_BYTES, size - at);
    if (n == 0) continue;
    const std::size_t packed = libdeflate_deflate_compress(fast, bytes + at, n, scratch, room);
    in += n;
    out += packed == 0 ? n : packed;
  }
  return in > 0 && static_cast<double>(out) > POOR_PACKING * static_cast<double>(in);
}

// Filters one strip of rows with UP (the row above the strip comes from the picture itself)
// and compresses it, a chunk of rows at a time so that the filtered bytes stay in the cache.
// Every chunk but the very last of the picture is made joinable.
void compress_strip(Strip& strip, const std::uint8_t* rgba, std::uint32_t width, Colour colour, int level, Last last) {
  const std::size_t bpp = colour == Colour::Rgb ? 3 : 4;
  const std::size_t row = static_cast<std::size_t>(width) * bpp;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::uint32_t chunk_rows = static_cast<std::uint32_t>(std::max<std::size_t>(1, CHUNK_BYTES / (row + 1)));

  const bool adaptive = level == AUTO_LEVEL;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(adaptive ? PACKED_LEVEL : level));
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> fast(adaptive ? libdeflate_alloc_compressor(FAST_LEVEL)
                                                                          : nullptr);
  if (!compressor || (adaptive && !fast)) {
    strip.error = "could not start the PNG compressor";
    return;
  }
  const std::size_t chunk_max = (row + 1) * std::min(chunk_rows, strip.end_row - strip.first_row);
  // One spare byte: the RGB rows are written four bytes at a time.
  auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(chunk_max + 1);
  std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), chunk_max);
  if (adaptive) bound = std::max(bound, libdeflate_deflate_compress_bound(fast.get(), chunk_max));
  auto deflated = std::make_unique_for_overwrite<std::uint8_t[]>(bound + 16);
  std::vector<std::uint8_t> zero_row;

  for (std::uint32_t first = strip.first_row; first < strip.end_row; first += chunk_rows) {
    const std::uint32_t end = std::min(strip.end_row, first + chunk_rows);
    for (std::uint32_t y = first; y < end; ++y) {
      const std::uint8_t* cur = rgba + y * stride;
      if (y == 0 && zero_row.empty()) zero_row.assign(stride, 0);
      const std::uint8_t* up = y == 0 ? zero_row.data() : cur - stride;
      std::uint8_t* dst = filtered.get() + (y - first) * (row + 1);
      *dst++ = 2;
      if (bpp == 4) {
        for (std::size_t i = 0; i < stride; ++i) dst[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
      } else {
        for (std::uint32_t x = 0; x < width; ++x) {
          std::uint32_t a = 0, b = 0;
          std::memcpy(&a, cur + x * 4, 4);
          std::memcpy(&b, up + x * 4, 4);
          // Byte-wise a - b without carries between bytes.
          const std::uint32_t diff = ((a | 0x80808080u) - (b & 0x7f7f7f7fu)) ^ ((a ^ ~b) & 0x80808080u);
          std::memcpy(dst + x * 3, &diff, 4);  // the fourth byte is overwritten by the next pixel
        }
      }
    }
    const std::size_t size = (row + 1) * (end - first);
    strip.filtered_bytes += size;
    strip.adler = libdeflate_adler32(strip.adler, filtered.get(), size);
    libdeflate_compressor* chosen = adaptive && packs_poorly(fast.get(), filtered.get(), size, deflated.get(), bound)
                                        ? fast.get()
                                        : compressor.get();
    std::size_t n = libdeflate_deflate_compress(chosen, filtered.get(), size, deflated.get(), bound);
    if (n == 0) {
      strip.error = "the PNG compressor ran out of room";
      return;
    }
    if (last == Last::No || end != strip.end_row) {
      auto joinable = make_joinable(deflated.get(), n);
      if (!joinable) {
        strip.error = "the PNG compressor wrote a stream that could not be joined";
        return;
      }
      n = *joinable;
    }
    strip.deflated.insert(strip.deflated.end(), deflated.get(), deflated.get() + n);
  }
}

}  // namespace

bool all_opaque(const std::uint8_t* rgba, std::size_t size_bytes) {
  const std::size_t groups = size_bytes / 4;
  // Checked in blocks without an early exit per pixel so the loop vectorises.
  constexpr std::size_t BLOCK = 4096;
  for (std::size_t start = 0; start < groups; start += BLOCK) {
    const std::size_t end = std::min(groups, start + BLOCK);
    std::uint8_t all = 255;
    for (std::size_t i = start; i < end; ++i) all &= rgba[i * 4 + 3];
    if (all != 255) return false;
  }
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> encode(const std::uint8_t* rgba, std::size_t size_bytes,
                                                             std::uint32_t width, std::uint32_t height, Colour colour,
                                                             std::uint32_t pixels_per_metre, int level) {
  if (width == 0 || height == 0) return std::unexpected(std::string("Invalid image dimensions: the picture is empty"));
  if (width > 0x7fffffffu || height > 0x7fffffffu) {
    return std::unexpected(std::string("Invalid image dimensions: the picture is too large for PNG"));
  }
  const std::size_t src_stride = static_cast<std::size_t>(width) * 4;
  if (size_bytes / src_stride < height) {
    return std::unexpected(std::string("the pixel buffer is shorter than the picture's size"));
  }

  // Strips of rows are filtered and compressed at the same time, each into raw deflate blocks
  // joined into one zlib stream.
  const std::size_t row_bytes = static_cast<std::size_t>(width) * (colour == Colour::Rgb ? 3 : 4) + 1;
  const std::size_t total = row_bytes * height;
  std::size_t count = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), MAX_STRIPS,
                                             std::max<std::size_t>(1, total / MIN_STRIP_BYTES)});
  count = std::min<std::size_t>(count, height);
  std::vector<Strip> strips(count);
  for (std::size_t i = 0; i < count; ++i) {
    strips[i].first_row = static_cast<std::uint32_t>(height * i / count);
    strips[i].end_row = static_cast<std::uint32_t>(height * (i + 1) / count);
  }
  auto work = [&](std::size_t i) {
    compress_strip(strips[i], rgba, width, colour, level, i + 1 == count ? Last::Yes : Last::No);
  };
  if (count == 1) {
    work(0);
  } else {
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < count; ++i) helpers.push_back(threads::spawn("kinbolt-png", [&, i] { work(i); }));
    work(0);
    for (auto& t : helpers) t.join();
  }
  std::size_t zsize = 2 + 4;
  for (const auto& strip : strips) {
    if (!strip.error.empty()) return std::unexpected(strip.error);
    zsize += strip.deflated.size();
  }

  std::vector<std::uint8_t> zdata;
  zdata.reserve(zsize);
  zdata.push_back(0x78);  // deflate, 32 KiB window
  zdata.push_back(0x9c);
  std::uint32_t adler = 1;
  for (const auto& strip : strips) {
    zdata.insert(zdata.end(), strip.deflated.begin(), strip.deflated.end());
    adler = adler32_combine(adler, strip.adler, strip.filtered_bytes);
  }
  for (int shift = 24; shift >= 0; shift -= 8) zdata.push_back(static_cast<std::uint8_t>(adler >> shift));
  strips.clear();

  std::vector<std::uint8_t> out;
  out.reserve(zdata.size() + 128 + (zdata.size() / IDAT_CHUNK_BYTES + 1) * 12);
  static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), SIGNATURE, SIGNATURE + 8);

  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.push_back(8);                              // bit depth
  ihdr.push_back(colour == Colour::Rgb ? 2 : 6);  // colour type
  ihdr.push_back(0);                              // deflate
  ihdr.push_back(0);                              // adaptive filtering
  ihdr.push_back(0);                              // no interlace
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());

  std::vector<std::uint8_t> phys;
  put_u32(phys, pixels_per_metre);
  put_u32(phys, pixels_per_metre);
  phys.push_back(1);  // unit: metre
  put_chunk(out, "pHYs", phys.data(), phys.size());

  for (std::size_t at = 0; at < zdata.size(); at += IDAT_CHUNK_BYTES) {
    put_chunk(out, "IDAT", zdata.data() + at, std::min(IDAT_CHUNK_BYTES, zdata.size() - at));
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace png

namespace capture {

std::expected<std::vector<std::uint8_t>, std::string> to_png(const Frame& frame) {
  const auto colour = png::all_opaque(frame.pixels.data(), frame.pixels.size()) ? png::Colour::Rgb : png::Colour::Rgba;
  return png::encode(frame.pixels.data(), frame.pixels.size(), frame.width, frame.height, colour,
                     pixels_per_metre(frame.display.scale));
}

}  // namespace capture
