#include "capture/png.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "capture/deflate_join.hpp"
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

// A PNG file whose zlib stream is these pieces one after the other.
std::vector<std::uint8_t> file_of_pieces(std::span<const std::span<const std::uint8_t>> pieces, std::uint32_t width,
                                         std::uint32_t height, Colour colour, std::uint32_t pixels_per_metre);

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
// Bytes that pack poorly get a code of their own for each piece of this size.
constexpr std::size_t LITERAL_PIECE = 64 * 1024;

enum class Last { No, Yes };

struct Strip {
  std::uint32_t first_row = 0, end_row = 0;
  std::vector<std::uint8_t> deflated;  // raw deflate; byte-aligned and not final unless last
  std::uint32_t adler = 1;
  std::size_t filtered_bytes = 0;
  std::string error;
};

// A deflate block of literals only, Huffman-coded with a code made for its bytes. Bytes that
// pack poorly (a photograph, noise) repeat too little for matches to pay: such a block is about
// as small as the fast level's and many times quicker to make, and since it is written here its
// end is known, so it joins the next without being read back.
class LiteralBlock {
 public:
  // Appends the block for `size` bytes to `out`: final, or closed with an empty stored block so
  // that whatever follows starts on a byte boundary. Appends nothing and gives false when one byte
  // value makes up more than a quarter of the bytes: flat areas and repeats, which matches pack
  // far better.
  static bool append(const std::uint8_t* bytes, std::size_t size, Last last, std::vector<std::uint8_t>& out) {
    std::array<std::uint32_t, LITERALS> freq{};
    count(bytes, size, freq);
    if (*std::max_element(freq.begin(), freq.end()) * std::size_t{4} > size) return false;
    freq[END_OF_BLOCK] = 1;
    std::array<std::uint8_t, LITERALS> lengths{};
    code_lengths(freq.data(), LITERALS, 15, lengths.data());

    // The code lengths of both alphabets in a row: the literals, then two distance codes of one
    // bit (none is used, but a decoder may ask for a complete code).
    std::array<std::uint8_t, LITERALS + 2> sequence{};
    std::copy(lengths.begin(), lengths.end(), sequence.begin());
    sequence[LITERALS] = sequence[LITERALS + 1] = 1;
    std::array<std::uint32_t, 19> cl_freq{};
    for (auto l : sequence) ++cl_freq[l];
    std::array<std::uint8_t, 19> cl_lengths{};
    code_lengths(cl_freq.data(), 19, 7, cl_lengths.data());
    static constexpr std::uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    unsigned hclen = 19;
    while (hclen > 4 && cl_lengths[ORDER[hclen - 1]] == 0) --hclen;

    std::array<std::uint16_t, LITERALS> codes{};
    canonical(lengths.data(), LITERALS, codes.data());
    std::array<std::uint16_t, 19> cl_codes{};
    canonical(cl_lengths.data(), 19, cl_codes.data());

    std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * hclen + 16 + 7 + 32;
    for (auto l : sequence) bits += cl_lengths[l];
    for (std::size_t i = 0; i < LITERALS; ++i) bits += static_cast<std::uint64_t>(freq[i]) * lengths[i];
    const std::size_t start = out.size();
    out.resize(start + bits / 8 + 16);
    Bits w{out.data() + start};
    w.put(last == Last::Yes ? 1 : 0, 1);
    w.put(2, 2);  // dynamic Huffman codes
    w.put(LITERALS - 257, 5);
    w.put(2 - 1, 5);
    w.put(hclen - 4, 4);
    for (unsigned i = 0; i < hclen; ++i) w.put(cl_lengths[ORDER[i]], 3);
    for (auto l : sequence) w.put(cl_codes[l], cl_lengths[l]);
    for (std::size_t i = 0; i < size; ++i) w.put(codes[bytes[i]], lengths[bytes[i]]);
    w.put(codes[END_OF_BLOCK], lengths[END_OF_BLOCK]);
    if (last == Last::No) {
      w.put(0, 3);  // not final, stored
      w.align();
      w.put(0x0000, 16);
      w.put(0xffff, 16);
    }
    w.align();
    out.resize(start + w.size());
    return true;
  }

 private:
  static constexpr std::size_t LITERALS = 257;
  static constexpr std::size_t END_OF_BLOCK = 256;

  // Writes bits least significant first, as deflate reads them.
  struct Bits {
    std::uint8_t* out;
    std::size_t at = 0;
    std::uint64_t held = 0;
    unsigned count = 0;
    void put(std::uint32_t value, unsigned n) {
      held |= static_cast<std::uint64_t>(value) << count;
      count += n;
      if (count >= 32) {
        const auto word = static_cast<std::uint32_t>(held);
        std::memcpy(out + at, &word, 4);
        at += 4;
        held >>= 32;
        count -= 32;
      }
    }
    void align() {
      while (count > 0) {
        out[at++] = static_cast<std::uint8_t>(held);
        held >>= 8;
        count = count > 8 ? count - 8 : 0;
      }
    }
    std::size_t size() const { return at; }
  };

  static void count(const std::uint8_t* bytes, std::size_t size, std::array<std::uint32_t, LITERALS>& freq) {
    // Four tables side by side, so that runs of one byte do not wait on one counter.
    std::array<std::array<std::uint32_t, 256>, 4> part{};
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
      ++part[0][bytes[i]];
      ++part[1][bytes[i + 1]];
      ++part[2][bytes[i + 2]];
      ++part[3][bytes[i + 3]];
    }
    for (; i < size; ++i) ++part[0][bytes[i]];
    for (std::size_t b = 0; b < 256; ++b) freq[b] = part[0][b] + part[1][b] + part[2][b] + part[3][b];
  }

  // Huffman code lengths of at most `limit` bits for the symbols with a count; the code is
  // complete (at least two symbols get a length). Counts are halved until the code fits.
  static void code_lengths(const std::uint32_t* freq, std::size_t n, unsigned limit, std::uint8_t* lengths) {
    std::vector<std::uint64_t> weight(freq, freq + n);
    std::size_t used = static_cast<std::size_t>(std::ranges::count_if(weight, [](auto f) { return f > 0; }));
    for (std::size_t s = 0; used < 2 && s < n; ++s) {
      if (weight[s] == 0) weight[s] = 1, ++used;
    }
    for (;;) {
      // Nodes: leaves 0..n-1, then inner nodes; a heap of (weight, node).
      std::vector<std::pair<std::uint64_t, std::size_t>> heap;
      std::vector<std::size_t> parent(2 * n, 0);
      for (std::size_t s = 0; s < n; ++s) {
        if (weight[s] > 0) heap.emplace_back(weight[s], s);
      }
      const auto later = [](const auto& a, const auto& b) { return a > b; };
      std::ranges::make_heap(heap, later);
      std::size_t next = n;
      while (heap.size() > 1) {
        std::ranges::pop_heap(heap, later);
        const auto a = heap.back();
        heap.pop_back();
        std::ranges::pop_heap(heap, later);
        const auto b = heap.back();
        heap.pop_back();
        parent[a.second] = parent[b.second] = next;
        heap.emplace_back(a.first + b.first, next++);
        std::ranges::push_heap(heap, later);
      }
      const std::size_t root = next - 1;
      std::vector<unsigned> depth(2 * n, 0);
      for (std::size_t node = root; node-- > n;) depth[node] = depth[parent[node]] + 1;
      unsigned longest = 0;
      for (std::size_t s = 0; s < n; ++s) {
        lengths[s] = weight[s] > 0 ? static_cast<std::uint8_t>(depth[parent[s]] + 1) : 0;
        longest = std::max<unsigned>(longest, lengths[s]);
      }
      if (longest <= limit) return;
      for (auto& w : weight) {
        if (w > 0) w = (w + 1) / 2;
      }
    }
  }

  // Canonical codes for the lengths, bit-reversed for writing least significant bit first.
  static void canonical(const std::uint8_t* lengths, std::size_t n, std::uint16_t* codes) {
    unsigned count[16] = {}, next[16] = {};
    for (std::size_t s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    unsigned code = 0;
    for (unsigned bits = 1; bits < 16; ++bits) {
      code = (code + count[bits - 1]) << 1;
      next[bits] = code;
    }
    for (std::size_t s = 0; s < n; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const unsigned c = next[len]++;
      unsigned reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed |= ((c >> b) & 1) << (len - 1 - b);
      codes[s] = static_cast<std::uint16_t>(reversed);
    }
  }
};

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

// Compresses bytes with libdeflate onto the strip's stream, joinable unless last; false (with
// the strip's error set) when that fails. `scratch` holds `room` bytes and 16 more.
bool deflate_into(Strip& strip, libdeflate_compressor* compressor, const std::uint8_t* bytes, std::size_t size,
                  std::uint8_t* scratch, std::size_t room, Last last) {
  std::size_t n = libdeflate_deflate_compress(compressor, bytes, size, scratch, room);
  if (n == 0) {
    strip.error = "the PNG compressor ran out of room";
    return false;
  }
  if (last == Last::No) {
    auto joinable = deflate::make_joinable(scratch, n);
    if (!joinable) {
      strip.error = "the PNG compressor wrote a stream that could not be joined";
      return false;
    }
    n = *joinable;
  }
  strip.deflated.insert(strip.deflated.end(), scratch, scratch + n);
  return true;
}

// Filters one strip of rows with UP (the row above the strip comes from the picture itself)
// and compresses it, a chunk of rows at a time so that the filtered bytes stay in the cache.
// Every chunk but the very last of the picture is made joinable.
void compress_strip(Strip& strip, const std::uint8_t* rgba, std::size_t stride, std::uint32_t width, Colour colour,
                    int level, Last last) {
  const std::size_t bpp = colour == Colour::Rgb ? 3 : 4;
  const std::size_t row = static_cast<std::size_t>(width) * bpp;
  const std::size_t pixel_bytes = static_cast<std::size_t>(width) * 4;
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
  // Room for the strip's blocks as they come (about its filtered bytes where they pack poorly), so
  // they are not copied as the vector grows; room never written is never faulted in.
  const std::size_t strip_bytes = (row + 1) * (strip.end_row - strip.first_row);
  strip.deflated.reserve(strip_bytes + strip_bytes / 64 + 1024);

  for (std::uint32_t first = strip.first_row; first < strip.end_row; first += chunk_rows) {
    const std::uint32_t end = std::min(strip.end_row, first + chunk_rows);
    for (std::uint32_t y = first; y < end; ++y) {
      const std::uint8_t* cur = rgba + y * stride;
      if (y == 0 && zero_row.empty()) zero_row.assign(pixel_bytes, 0);
      const std::uint8_t* up = y == 0 ? zero_row.data() : cur - stride;
      std::uint8_t* dst = filtered.get() + (y - first) * (row + 1);
      *dst++ = 2;
      if (bpp == 4) {
        for (std::size_t i = 0; i < pixel_bytes; ++i) dst[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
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
    const Last last_chunk = last == Last::Yes && end == strip.end_row ? Last::Yes : Last::No;
    if (adaptive && packs_poorly(fast.get(), filtered.get(), size, deflated.get(), bound)) {
      // A photograph or noise: pieces of literals under their own code, the fast level for the
      // pieces that are flat or repeat after all.
      for (std::size_t at = 0; at < size; at += LITERAL_PIECE) {
        const std::size_t n = std::min(LITERAL_PIECE, size - at);
        const Last last_piece = last_chunk == Last::Yes && at + n == size ? Last::Yes : Last::No;
        if (LiteralBlock::append(filtered.get() + at, n, last_piece, strip.deflated)) continue;
        if (!deflate_into(strip, fast.get(), filtered.get() + at, n, deflated.get(), bound, last_piece)) return;
      }
      continue;
    }
    if (!deflate_into(strip, compressor.get(), filtered.get(), size, deflated.get(), bound, last_chunk)) return;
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

bool all_opaque_rows(const std::uint8_t* first, std::size_t stride, std::uint32_t width, std::uint32_t height) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (stride == row) return all_opaque(first, row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    if (!all_opaque(first + y * stride, row)) return false;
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
  return encode_rows(rgba, src_stride, width, height, colour, pixels_per_metre, level);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_rows(const std::uint8_t* first, std::size_t stride,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  Colour colour, std::uint32_t pixels_per_metre,
                                                                  int level) {
  if (width == 0 || height == 0) return std::unexpected(std::string("Invalid image dimensions: the picture is empty"));
  if (width > 0x7fffffffu || height > 0x7fffffffu) {
    return std::unexpected(std::string("Invalid image dimensions: the picture is too large for PNG"));
  }
  if (stride < static_cast<std::size_t>(width) * 4) {
    return std::unexpected(std::string("the rows are closer together than the picture is wide"));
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
    compress_strip(strips[i], first, stride, width, colour, level, i + 1 == count ? Last::Yes : Last::No);
  };
  if (count == 1) {
    work(0);
  } else {
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < count; ++i) helpers.push_back(threads::spawn("kinbolt-png", [&, i] { work(i); }));
    work(0);
    for (auto& t : helpers) t.join();
  }
  for (const auto& strip : strips) {
    if (!strip.error.empty()) return std::unexpected(strip.error);
  }
  // The zlib stream, its header, the strips' blocks and the checksum, goes into the file's IDAT
  // chunks as it is, without being gathered in one piece first.
  static constexpr std::uint8_t HEADER[2] = {0x78, 0x9c};  // deflate, 32 KiB window
  std::uint32_t adler = 1;
  std::vector<std::span<const std::uint8_t>> pieces{HEADER};
  for (const auto& strip : strips) {
    pieces.emplace_back(strip.deflated);
    adler = deflate::adler32_combine(adler, strip.adler, strip.filtered_bytes);
  }
  std::uint8_t checksum[4];
  for (int i = 0; i < 4; ++i) checksum[i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
  pieces.emplace_back(checksum);
  return file_of_pieces(pieces, width, height, colour, pixels_per_metre);
}

std::vector<std::uint8_t> file_around(std::span<const std::uint8_t> zlib_stream, std::uint32_t width,
                                      std::uint32_t height, Colour colour, std::uint32_t pixels_per_metre) {
  const std::span<const std::uint8_t> pieces[] = {zlib_stream};
  return file_of_pieces(pieces, width, height, colour, pixels_per_metre);
}

namespace {

std::vector<std::uint8_t> file_of_pieces(std::span<const std::span<const std::uint8_t>> pieces, std::uint32_t width,
                                         std::uint32_t height, Colour colour, std::uint32_t pixels_per_metre) {
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> out(SIGNATURE, SIGNATURE + 8);
  out.reserve(total + 128 + (total / IDAT_CHUNK_BYTES + 1) * 12);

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

  // IDAT chunks of IDAT_CHUNK_BYTES of the stream (the last one shorter), whatever pieces they
  // span.
  std::size_t piece = 0, at = 0;
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = std::min(IDAT_CHUNK_BYTES, total - done);
    put_u32(out, static_cast<std::uint32_t>(n));
    const std::size_t start = out.size();
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    for (std::size_t left = n; left > 0;) {
      while (at == pieces[piece].size()) {
        ++piece;
        at = 0;
      }
      const std::size_t take = std::min(left, pieces[piece].size() - at);
      out.insert(out.end(), pieces[piece].data() + at, pieces[piece].data() + at + take);
      at += take;
      left -= take;
    }
    put_u32(out, libdeflate_crc32(0, out.data() + start, n + 4));
    done += n;
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace

}  // namespace png

namespace capture {

std::expected<std::vector<std::uint8_t>, std::string> to_png(const Frame& frame) {
  const auto colour = png::all_opaque(frame.pixels.data(), frame.pixels.size()) ? png::Colour::Rgb : png::Colour::Rgba;
  return png::encode(frame.pixels.data(), frame.pixels.size(), frame.width, frame.height, colour,
                     pixels_per_metre(frame.display.scale));
}

std::expected<std::vector<std::uint8_t>, std::string> to_png(const Frame& frame, const Rect& rect) {
  auto box = pixels_under(frame, rect);
  if (!box) return std::unexpected(std::string("the area holds none of the picture's pixels"));
  if (frame.pixels.size() < static_cast<std::size_t>(frame.width) * frame.height * 4) {
    return std::unexpected(std::string("the pixel buffer is shorter than the picture's size"));
  }
  const std::size_t stride = static_cast<std::size_t>(frame.width) * 4;
  const auto* first = frame.pixels.data() + box->top * stride + box->left * 4;
  const auto width = static_cast<std::uint32_t>(box->right - box->left);
  const auto height = static_cast<std::uint32_t>(box->bottom - box->top);
  const auto colour = png::all_opaque_rows(first, stride, width, height) ? png::Colour::Rgb : png::Colour::Rgba;
  return png::encode_rows(first, stride, width, height, colour, pixels_per_metre(frame.display.scale));
}

}  // namespace capture
