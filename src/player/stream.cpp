/*
 * Decides what an HTTP request for a recording gets, and builds and decodes the addresses it is
 * asked under. Streams issues a token for a path and stream_path puts both into a URL; on the way
 * back named_by restores the path, path_of the token's file, and answer opens the file and works
 * out the status, headers and span. The body is never read here: a 206 answer carries the open
 * descriptor with an offset and a length. The token map is shared state, guarded by its mutex.
 */
#include "player/stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "util/utf8.hpp"
#include "webshell/lane_rules.hpp"

namespace player {
namespace {
constexpr std::string_view BLANKS = " \t\r\n\f\v";

std::string_view trimmed(std::string_view s) {
  auto from = s.find_first_not_of(BLANKS);
  if (from == std::string_view::npos) return {};
  auto to = s.find_last_not_of(BLANKS);
  return s.substr(from, to - from + 1);
}

// The value of a hexadecimal digit in either case, or -1 for any other character.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional single "+" and one or more ASCII digits fitting 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The extension with its dot, in lower case, so that "A.MOV" is typed like "a.mov".
std::string lower_extension(std::string_view path) {
  auto ext = std::filesystem::path(std::string(path)).extension().string();
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}
}  // namespace

std::string named_by(std::string_view url_path) {
  if (url_path.size() <= 1) return "";
  std::string_view rest = url_path.substr(1);
  std::string bytes;
  bytes.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // "%2F" gives 2 * 16 + 15 = 47, which is "/". A "%" without two hexadecimal digits after it is
    // kept as it stands, including one cut off by the end of the text.
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
    } else {
      bytes += rest[i];
    }
  }
  return utf8::lossy(bytes);
}

// An unusable value becomes none, which byte_range treats like a missing header: the request then
// gets the whole file, not a 416.
std::optional<std::string_view> usable_range(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  bool visible = std::ranges::all_of(*header, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 32 && u <= 126);
  });
  if (!visible) return std::nullopt;
  return header;
}

std::optional<ByteRange> byte_range(std::optional<std::string_view> value, std::uint64_t size) {
  std::string_view text = value ? trimmed(*value) : std::string_view("bytes=0-");
  constexpr std::string_view UNIT = "bytes=";
  if (!text.starts_with(UNIT)) return std::nullopt;
  text.remove_prefix(UNIT.size());
  // Of a list such as "0-99,200-299" only the part before the comma counts; the rest is not even
  // checked.
  text = trimmed(text.substr(0, text.find(',')));
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first_text = trimmed(text.substr(0, dash));
  auto last_text = trimmed(text.substr(dash + 1));
  std::optional<std::uint64_t> first, last;
  if (!first_text.empty() && !(first = number(first_text))) return std::nullopt;
  if (!last_text.empty() && !(last = number(last_text))) return std::nullopt;
  // Must come before the ranges are worked out, because size - 1 would wrap round for an empty
  // file. A GET of an empty file therefore ends as 416.
  if (size == 0) return std::nullopt;
  ByteRange r;
  if (first && last) {
    // An end past the file is pulled back: "100-5000" of 1000 bytes becomes 100 to 999.
    r = {*first, std::min(*last, size - 1)};
  } else if (first) {
    r = {*first, size - 1};
  } else if (last) {
    // A lone last number counts bytes from the end: "-200" of 1000 bytes is 800 to 999, and
    // "-5000" is the whole file.
    r = {*last <= size ? size - *last : 0, size - 1};
    if (*last == 0) return std::nullopt;  // a suffix of no bytes
  } else {
    return std::nullopt;
  }
  // Refuses a start at or past the end, and reversed ends such as "500-100".
  if (r.start >= size || r.end < r.start) return std::nullopt;
  return r;
}

std::optional<std::string> Answer::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

Answer refused(int status) {
  Answer a;
  a.status = status;
  return a;
}

Answer answer(std::string_view path, bool allowed, std::optional<std::string_view> range, bool head) {
  if (!allowed) return refused(403);
  // O_NOFOLLOW refuses a link only as the last component of the path; links among its directories
  // are still followed.
  UniqueFd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return refused(404);
  struct stat st {};
  // Measures the open descriptor, not the path, so size and body belong to the same file even if
  // the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refused(404);
  auto size = static_cast<std::uint64_t>(st.st_size);

  Answer a;
  a.headers = {{"Content-Type", lower_extension(path) == ".mov" ? "video/quicktime" : "video/mp4"},
               {"Accept-Ranges", "bytes"}};
  // HEAD ignores the range and leaves `file` empty, so its length travels only in the header; the
  // descriptor closes on return.
  if (head) {
    a.headers.emplace_back("Content-Length", std::to_string(size));
    return a;
  }
  auto r = byte_range(range, size);
  if (!r) {
    a.status = 416;
    a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return a;
  }
  // Also the status when no range was asked for, since byte_range then yields the whole file.
  a.status = 206;
  // Both ends are inclusive: 100 to 999 is 900 bytes.
  a.length = r->end - r->start + 1;
  a.offset = r->start;
  a.headers.emplace_back(
      "Content-Range", "bytes " + std::to_string(r->start) + "-" + std::to_string(r->end) + "/" + std::to_string(size));
  a.headers.emplace_back("Content-Length", std::to_string(a.length));
  a.file = std::move(fd);
  return a;
}

std::string Streams::issue(std::string_view path) {
  auto token = webshell::lane::new_token();
  std::lock_guard lock(mutex_);
  paths_[token] = std::string(path);
  return token;
}

std::optional<std::string> Streams::path_of(std::string_view token) const {
  std::lock_guard lock(mutex_);
  auto it = paths_.find(token);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

void Streams::forget_all() {
  std::lock_guard lock(mutex_);
  paths_.clear();
}

// The inverse of named_by for valid UTF-8. "/" is encoded too, so the whole path is one segment:
// "/a b" becomes "%2Fa%20b". The bytes left plain are those encodeURIComponent leaves.
std::string stream_path(std::string_view token, std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = std::string(STREAM_PREFIX) + std::string(token) + "/";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

}  // namespace player
