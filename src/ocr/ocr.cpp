/*
 * Turns the lines a recogniser finds in a picture into clipboard text with its counts. recognize
 * passes the lines through rows, join and summary in that order; join needs the order rows gives,
 * because it looks only at direct neighbours. White space is judged by code point through one
 * UTF-8 decoder. The recogniser is shared between threads under a mutex. Scaling, word ranges and
 * the JSON conversions stand outside this path.
 */
#include "ocr/ocr.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "capture/resize.hpp"

namespace ocr {

namespace {

std::mutex g_recognizer_mutex;
// Callers hold g_recognizer_mutex, since the reference gives direct access to the shared slot. It
// starts empty, which recognize reports as NoReader.
std::shared_ptr<Recognizer>& recognizer_slot() {
  static std::shared_ptr<Recognizer> slot;
  return slot;
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

struct Decoded {
  char32_t c;
  std::size_t at;    // byte offset
  std::size_t size;  // bytes
};

// UTF-8 into code points; a malformed byte stands for itself (U+FFFD) and takes one byte.
std::vector<Decoded> decode(std::string_view s) {
  std::vector<Decoded> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 110 two bytes, 1110 three, 11110 four. Any other pattern
    // gives 0, and that or a sequence cut off by the end counts as one bad byte.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = 0xFFFD;
    if (n == 0 || i + n > s.size()) {
      n = 1;
    } else if (n == 1) {
      c = b;
    } else {
      // Keeps the lead byte's payload bits. For C3 A9, n is 2 and the mask 0x1F, so c starts at 3
      // and becomes (3 << 6) | 0x29 = 0xE9.
      c = b & (0xFF >> (n + 1));
      bool ok = true;
      for (std::size_t k = 1; k < n; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb >> 6) != 2) {
          ok = false;
          break;
        }
        c = (c << 6) | (cb & 0x3F);
      }
      if (!ok) {
        c = 0xFFFD;
        // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh and
        // an ASCII character there is not lost.
        n = 1;
      }
    }
    out.push_back({c, i, n});
    i += n;
  }
  return out;
}

std::string trimmed(std::string_view s) {
  auto chars = decode(s);
  std::size_t first = 0;
  while (first < chars.size() && is_space(chars[first].c)) ++first;
  std::size_t last = chars.size();
  while (last > first && is_space(chars[last - 1].c)) --last;
  if (first == last) return {};
  auto from = chars[first].at;
  auto to = chars[last - 1].at + chars[last - 1].size;
  return std::string(s.substr(from, to - from));
}

// Empty text is blank too, because all_of holds for an empty list.
bool blank(std::string_view s) {
  return std::ranges::all_of(decode(s), [](const Decoded& d) { return is_space(d.c); });
}

// The total order of floating-point numbers (as `total_cmp`): -NaN < -inf < … < -0 < +0 < … < NaN.
bool total_less(double a, double b) {
  auto key = [](double v) {
    // For a negative number the xor flips every bit but the sign, so larger magnitudes sort lower:
    // -0 becomes -1 and +0 stays 0. A plain < would break the sort's ordering rule on NaN.
    auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

double centre(const Line& l) { return l.y + l.h / 2; }

}  // namespace

nlohmann::ordered_json to_json(const Word& w) {
  nlohmann::ordered_json j;
  j["text"] = w.text;
  j["line"] = w.line;
  j["x"] = w.x;
  j["y"] = w.y;
  j["w"] = w.w;
  j["h"] = w.h;
  return j;
}

std::expected<Covered, std::string> covered_from_json(const nlohmann::json& value) {
  auto number = [](const nlohmann::json& v) -> std::expected<double, std::string> {
    if (!v.is_number()) return std::unexpected("invalid type: " + v.dump() + ", expected f64");
    return v.get<double>();
  };
  if (value.is_array()) {
    if (value.size() != 4) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct Covered with 4 elements");
    }
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      auto n = number(value[i]);
      if (!n) return std::unexpected(n.error());
      v[i] = *n;
    }
    return Covered{v[0], v[1], v[2], v[3]};
  }
  if (!value.is_object()) return std::unexpected("invalid type: " + value.dump() + ", expected struct Covered");
  // A parsed JSON object keeps one value per key; a key given twice is caught by the strict reader
  // of the request body before it reaches here.
  Covered c;
  for (auto [key, slot] : {std::pair{"x", &c.x}, {"y", &c.y}, {"w", &c.w}, {"h", &c.h}}) {
    if (!value.contains(key)) return std::unexpected(std::string("missing field `") + key + "`");
    auto n = number(value.at(key));
    if (!n) return std::unexpected(n.error());
    *slot = *n;
  }
  return c;
}

std::string error_text(const OcrError& error) {
  if (std::holds_alternative<NoReader>(error)) return "this computer has no text reader for its languages";
  return "reading the text failed: " + std::get<Failed>(error).text;
}

void set_recognizer(std::shared_ptr<Recognizer> r) {
  std::lock_guard lock(g_recognizer_mutex);
  recognizer_slot() = std::move(r);
}

std::shared_ptr<Recognizer> recognizer() {
  std::lock_guard lock(g_recognizer_mutex);
  return recognizer_slot();
}

// A 1000 × 700 picture gives 2, 1600 × 900 gives 1, and 10000 × 4000 gives 8192 / 10000 = 0.8192.
// An empty picture gives 1, which avoids dividing by zero.
double scale_factor(std::uint32_t width, std::uint32_t height) {
  const double m = std::max(width, height);
  if (m <= 0) return 1.0;
  const double factor = m < 1600 ? 2.0 : 1.0;
  return std::min(factor, 8192.0 / m);
}

// Whether the bytes hold width × height RGBA pixels, asked without a product that could wrap.
static bool holds_pixels(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // Division rounds down, so a part row is refused: 10 × 10 with 399 bytes gives 99 / 10 = 9, less
  // than 10. Spare bytes at the end are accepted.
  return width == 0 || height == 0 || width <= rgba.size() / 4 / height;
}

std::expected<Scaled, OcrError> scaled(const Picture& p, double factor) {
  if (!holds_pixels(p.rgba, p.width, p.height))
    return std::unexpected(Failed{"the picture's pixels did not match its size"});
  const std::size_t bytes = std::size_t{p.width} * p.height * 4;
  if (std::abs(factor - 1.0) <= std::numeric_limits<double>::epsilon()) {
    return Scaled{p.width, p.height, std::vector<std::uint8_t>(p.rgba.begin(), p.rgba.begin() + bytes)};
  }
  const double w = std::round(p.width * factor);
  const double h = std::round(p.height * factor);
  // Written as a negated test so that NaN, for which these comparisons are false, fails too. The
  // upper bound also keeps the casts to uint32 in range.
  if (!(w >= 1 && h >= 1 && w <= 1e6 && h <= 1e6)) {
    return std::unexpected(Failed{"the picture's pixels did not match its size"});
  }
  capture::Frame frame;
  frame.width = p.width;
  frame.height = p.height;
  frame.pixels.assign(p.rgba.begin(), p.rgba.begin() + bytes);
  auto out =
      resize::resize(frame, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), resize::Filter::Triangle);
  return Scaled{out.width, out.height, std::move(out.pixels)};
}

std::vector<WordRange> word_ranges(std::string_view text) {
  std::vector<WordRange> out;
  std::size_t units = 0;
  std::optional<WordRange> current;
  std::size_t word_from = 0;
  for (const auto& d : decode(text)) {
    // Code points above U+FFFF take a surrogate pair in UTF-16. For "a", U+1F600, a space and "b",
    // the first word has length 3 and the second starts at 4.
    const std::size_t width = d.c > 0xFFFF ? 2 : 1;
    if (is_space(d.c)) {
      if (current) {
        current->word = std::string(text.substr(word_from, d.at - word_from));
        out.push_back(std::move(*current));
        current.reset();
      }
    } else {
      if (!current) {
        current = WordRange{{}, units, 0};
        word_from = d.at;
      }
      current->length += width;
    }
    units += width;
  }
  if (current) {
    current->word = std::string(text.substr(word_from));
    out.push_back(std::move(*current));
  }
  return out;
}

std::vector<std::vector<Line>> rows(std::vector<Line> lines) {
  std::erase_if(lines, [](const Line& l) { return blank(l.text); });
  std::ranges::stable_sort(lines, [](const Line& a, const Line& b) { return total_less(centre(a), centre(b)); });
  std::vector<std::vector<Line>> out;
  for (auto& line : lines) {
    if (!out.empty()) {
      const Line& last = out.back().back();
      // Heights 20 and 12 allow less than 6, so centres 100 and 105 share a row, 100 and 106 do
      // not. Comparing with the latest line lets a sloping row drift further than that from its
      // first.
      if (std::abs(centre(line) - centre(last)) < std::min(line.h, last.h) / 2) {
        out.back().push_back(std::move(line));
        continue;
      }
    }
    out.push_back({std::move(line)});
  }
  for (auto& row : out) {
    std::ranges::stable_sort(row, [](const Line& a, const Line& b) { return total_less(a.x, b.x); });
  }
  return out;
}

// Walks from a's right edge to b, allowing uncovered gaps up to the smaller line height. With a
// ending at 100, b starting at 200 and both 20 high, a cover from 110 to 185 leaves gaps of 10 and
// 15 and bridges them; one ending at 170 leaves 30 and does not.
bool fills(const std::vector<Covered>& covered, const Line& a, const Line& b) {
  const double t = std::min(a.h, b.h);
  double reach = a.x + a.w;
  const double m = (centre(a) + centre(b)) / 2;
  std::vector<std::pair<double, double>> spans;
  for (const auto& c : covered) {
    if (c.y <= m && m <= c.y + c.h && c.x < b.x && c.x + c.w > reach) spans.emplace_back(c.x, c.x + c.w);
  }
  // Without a cover in the gap the answer is no, however close the lines are, so join puts a tab
  // there.
  if (spans.empty()) return false;
  std::ranges::stable_sort(spans, [](const auto& p, const auto& q) { return total_less(p.first, q.first); });
  for (const auto& [from, to] : spans) {
    if (from - reach > t) return false;
    reach = std::max(reach, to);
  }
  return t >= b.x - reach;
}

std::string join(const std::vector<std::vector<Line>>& rs, const std::vector<Covered>& covered) {
  std::string out;
  for (std::size_t r = 0; r < rs.size(); ++r) {
    if (r > 0) out += '\n';
    const auto& row = rs[r];
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += fills(covered, row[i - 1], row[i]) ? ' ' : '\t';
      out += trimmed(row[i].text);
    }
  }
  return out;
}

Read summary(std::string_view text) {
  Read read;
  read.text = std::string(text);
  if (blank(text)) return read;
  std::size_t from = 0;
  // After a final line feed from equals the size; the last piece is then empty, is not counted and
  // ends the loop. Two letters, an empty line and one letter give 2 lines and 3 characters.
  while (from <= text.size()) {
    auto end = text.find('\n', from);
    auto line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (!blank(line)) ++read.lines;
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  for (const auto& d : decode(text)) {
    if (!is_space(d.c)) ++read.characters;
  }
  return read;
}

std::expected<Read, OcrError> recognize(const Picture& picture, const std::vector<Covered>& covered) {
  // Raised before any check; the destructor of lower takes it back on every return and on an
  // exception, so the count cannot stay up.
  ASKED.fetch_add(1);
  struct Lower {
    ~Lower() { ASKED.fetch_sub(1); }
  } lower;
  if (picture.width == 0 || picture.height == 0 || !holds_pixels(picture.rgba, picture.width, picture.height))
    return Read{};
  auto reader = recognizer();
  if (!reader) return std::unexpected(NoReader{});
  auto lines = reader->lines(picture);
  if (!lines) return std::unexpected(lines.error());
  return summary(join(rows(std::move(*lines)), covered));
}

}  // namespace ocr
