/*
 * Walks a raw deflate stream bit by bit, without producing its output, to learn where the final
 * block's header sits and where the stream ends. make_joinable uses these two positions to clear
 * the final flag and append an empty stored block in place. The walker keeps a single bit position
 * that its methods advance; the Huffman tables are rebuilt for each compressed block before its
 * symbols are read. adler32_combine is independent of the walk and does the matching arithmetic
 * for the checksums.
 */
#include "capture/deflate_join.hpp"

#include <algorithm>
#include <cstring>

namespace deflate {

namespace {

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
      // The end is checked after the fact, not at each read. Even a dynamic header begun at the
      // very end starts its last read 71 bits on, in byte 8, so the 8-byte load stays inside the
      // 16 spare bytes.
      if (!ok || pos_ > bits_) return std::nullopt;
      if (final) return Ends{header, pos_};
    }
  }

 private:
  static constexpr unsigned MAX_BITS = 15;

  std::uint64_t peek() const {
    // The caller's buffer has 8 readable bytes past its end.
    std::uint64_t v = 0;
    // The first byte must land in the low bits, as deflate numbers them, so this relies on a
    // little-endian machine. After the shift at least 57 bits are valid, enough for a 16-bit field
    // or a 15-bit code.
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
  // Codes are given out by length, then by symbol. Lengths {2, 1, 3, 3} give symbol 1 the code 0,
  // symbol 0 the code 10, and symbols 2 and 3 the codes 110 and 111. More codes than a length has
  // room for fail; an incomplete set is accepted, and decode answers -1 for its gaps.
  static bool build(Table& t, const std::uint8_t* lengths, unsigned count) {
    std::memset(t.count, 0, sizeof t.count);
    std::memset(t.fast_length, 0, sizeof t.fast_length);
    for (unsigned i = 0; i < count; ++i) t.count[lengths[i]]++;
    // Length 0 means an unused symbol; counting those would shift the first code of every length.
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
      // Codes arrive highest bit first while `peek` has the first bit lowest, so the index is the
      // reversed code. Code 10 becomes 01 and fills slots 1, 5, 9 and so on, one for each value of
      // the bits after it.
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
    // A zero length marks a slot with no short code: either a longer code or an unassigned one.
    if (const unsigned len = t.fast_length[fast]; len != 0) {
      pos_ += len;
      return t.fast_symbol[fast];
    }
    unsigned code = 0;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
      code = (code << 1) | static_cast<unsigned>((window >> (len - 1)) & 1);
      // This wraps round when `code` is below the first code, which is why the next test compares
      // the two before trusting the offset.
      const unsigned offset = code - t.first_code[len];
      if (code >= t.first_code[len] && offset < t.count[len]) {
        pos_ += len;
        return t.sorted[t.first_index[len] + offset];
      }
    }
    return -1;
  }

  bool stored() {
    // Stored data begins on a byte boundary: a header that ends at bit 43 moves on to 48.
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
    // The largest counts are 288 and 32, together exactly the 320 entries of `lengths`.
    const unsigned hlit = take(5) + 257, hdist = take(5) + 1, hclen = take(4) + 4;
    static constexpr std::uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t cl[19] = {};
    for (unsigned i = 0; i < hclen; ++i) cl[ORDER[i]] = static_cast<std::uint8_t>(take(3));
    Table clt;
    if (!build(clt, cl, 19)) return false;
    std::uint8_t lengths[320] = {};
    unsigned n = 0;
    // Literal and distance lengths form one run, so a repeat may cross from the first table into
    // the second.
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
      // Only the number of extra bits matters, as the copy lengths themselves are not needed.
      // Symbol 265 gives l = 8 and skips (8 - 4) / 4 = 1 bit; symbol 285, l = 28, has none.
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

}  // namespace

std::optional<std::size_t> make_joinable(std::uint8_t* d, std::size_t n) {
  std::memset(d + n, 0, 16);  // the walker reads up to 8 bytes ahead
  auto ends = BlockWalker(d, n).walk();
  if (!ends || (ends->end_bit + 7) / 8 != n) return std::nullopt;
  d[ends->final_header_bit >> 3] &= static_cast<std::uint8_t>(~(1u << (ends->final_header_bit & 7)));
  // Three zero header bits (not final, stored), padding to the byte, LEN 0, NLEN 0xffff.
  const std::size_t end = ends->end_bit;
  // With the end at bit 45 the three header bits fit in byte 5, so `bytes` is 6 and the result 10.
  // At bit 46 they spill into byte 6, which the loop clears, and the result is 11. The stream
  // grows by at most 5 bytes.
  std::size_t bytes = (end + 3 + 7) / 8;
  if (end % 8 != 0) d[end >> 3] &= static_cast<std::uint8_t>((1u << (end % 8)) - 1);
  for (std::size_t i = (end + 7) / 8; i < bytes; ++i) d[i] = 0;
  d[bytes++] = 0x00;
  d[bytes++] = 0x00;
  d[bytes++] = 0xff;
  d[bytes++] = 0xff;
  return bytes;
}

std::uint32_t adler32_combine(std::uint32_t a1, std::uint32_t a2, std::size_t len2) {
  constexpr std::uint32_t BASE = 65521;
  const std::uint32_t rem = static_cast<std::uint32_t>(len2 % BASE);
  std::uint32_t sum1 = a1 & 0xffff;
  std::uint32_t sum2 = static_cast<std::uint32_t>((static_cast<std::uint64_t>(rem) * sum1) % BASE);
  // The second sum began at 1 as well, so one is taken off; adding BASE first keeps the unsigned
  // values from going below zero. For "a" and "b", 98 + 99 - 1 = 196, and the upper half is 98 * 1
  // + 98 + 99 - 1 = 294.
  sum1 += (a2 & 0xffff) + BASE - 1;
  sum2 += ((a1 >> 16) & 0xffff) + ((a2 >> 16) & 0xffff) + BASE - rem;
  if (sum1 >= BASE) sum1 -= BASE;
  if (sum1 >= BASE) sum1 -= BASE;
  if (sum2 >= (BASE << 1)) sum2 -= (BASE << 1);
  if (sum2 >= BASE) sum2 -= BASE;
  return sum1 | (sum2 << 16);
}

}  // namespace deflate
