/*
 * Checks the text of an https base address and returns it in one normal form, or none when it
 * cannot be used. `parse_https_url` trims the text and cuts it into scheme, authority and path.
 * `parse_host` then sends a bracketed host to the IPv6 reader and maps others to ASCII, reading
 * them as IPv4 when the last label is a number, while `parse_path` resolves dot segments and
 * escapes characters. The steps follow the URL Standard but are stricter: credentials, queries and
 * fragments are refused.
 */
#include "upload/base_url.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace upload {
namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Returns -1 for anything but a hex digit. `ipv4_number` also uses it for decimal and octal,
// comparing the result with the radix.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a % followed by two hex digits is decoded: "%41" becomes "A", while "%4g" or a % at the
    // end stays as written.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One number of an IPv4 address: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only "0x" can be empty by now, and it counts as 0. A lone "0" never loses its digit, since
  // both prefixes need two characters.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = hex_value(c);
    // Refuses a digit too large for the radix: "08" is read as octal, and 8 is not below 8.
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * radix + d;
    // The cap is 2^36 - 1, above every limit in `parse_ipv4`. Even times 16 it fits in 64 bits, so
    // a number of any length stays too large instead of wrapping round to a small one.
    if (v > 0xFFFFFFFFFULL) v = 0xFFFFFFFFFULL;  // stays too large without overflowing
  }
  return v;
}

// Gives at least one part, even for empty text, so callers may use `back()` freely. "a." gives "a"
// and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be read as IPv4. One final dot is ignored, but a host without any
// text is not a number.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Catches labels such as "09", which `ipv4_number` refuses as octal. The host then goes to
  // `parse_ipv4` and is refused there, rather than passing as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Only the last number may go beyond one byte, as it fills all the bytes the others leave.
    if (numbers[i] > 255) return std::nullopt;
  }
  // With two parts the limit is 1 << 24, so the last number fills three bytes and the first is
  // shifted by 24 below. With four parts the limit is 256.
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::string> parse_ipv6(std::string_view inside) {
  std::array<std::uint8_t, 16> bytes{};
  const std::string text(inside);
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  // `inet_pton` writes the high byte first, whatever the machine's byte order.
  for (int i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // Compress the first longest run of two or more zero pieces.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // `best_len` starts at 1, so a single zero piece never wins, and the strict comparison keeps
    // the earlier of two equal runs.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece its colon is already written, so one more completes the "::"; a run
      // at the very start needs both. Pieces 1, six zeros, 2 give "1:" + ":" + "2".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    unsigned v = pieces[i];
    // Runs at least once, so a zero piece is written as "0"; leading zeros are never written.
    do {
      piece.insert(piece.begin(), DIGITS[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool forbidden_domain_char(unsigned char c) {
  // The length is spelled out because the text begins with a NUL, where a conversion from a plain
  // C string would stop.
  static constexpr std::string_view FORBIDDEN = std::string_view("\0\t\n\r #/:<>?@[\\]^|%", 19);
  return c <= 0x1F || c == 0x7F || FORBIDDEN.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string low = lower_text(domain);
  // Plain ASCII needs only lower case. Text containing "xn--" goes through ICU, so that existing
  // Punycode labels are checked too.
  if (ascii && low.find("xn--") == std::string::npos) return low;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Should the result not fit after all, ICU reports an overflow as a failure in `status`, and the
  // host is refused.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                           static_cast<int32_t>(out.size()), &info, &status);
  // Closed before the status is tested, so the handle is released on failure as well.
  uidna_close(idna);
  if (U_FAILURE(status)) return std::nullopt;
  // The URL Standard leaves out hyphen placement and DNS length checks.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(n);
  // The mapping drops some characters, such as the soft hyphen, so a host made only of those ends
  // up empty.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    // This also stops a lone "[", so the `substr` below always has two brackets to remove.
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Decoding comes first and the character check after it, so an escape cannot bring in a
  // delimiter: "%2F" turns into a slash and is refused.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// The percent sign is not in the set, so escapes already in the path are kept and not encoded
// twice. Each byte from 0x7F up is encoded, so "é" becomes "%C3%A9".
bool in_path_encode_set(unsigned char c) {
  return c <= 0x1F || c >= 0x7F || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
         c == '{' || c == '}' || c == '^';
}

std::string encode_path_segment(std::string_view s) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_path_encode_set(c)) {
      out += '%';
      out += DIGITS[c >> 4];
      out += DIGITS[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// The escaped spelling of a dot counts as a dot, in either case, so "%2E" is resolved like ".".
bool single_dot(std::string_view s) { return s == "." || lower_text(s) == "%2e"; }
bool double_dot(std::string_view s) {
  const auto l = lower_text(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Builds the path as a stack of segments: "/a/b/../c" pushes a and b, drops b, pushes c and gives
// "/a/c".
std::string parse_path(std::string_view path) {
  // `path` is empty or starts with a slash (or a backslash, a slash for special schemes).
  std::vector<std::string> segments;
  if (!path.empty()) {
    path.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
      std::size_t end = start;
      while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
      const auto segment = path.substr(start, end - start);
      const bool last = end >= path.size();
      if (double_dot(segment)) {
        // At the root there is nothing to drop, so extra ".." segments are ignored.
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the end leaves an empty segment, which keeps the closing slash:
        // "/a/b/.." gives "/a/".
        if (last) segments.emplace_back();
      } else if (single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        segments.push_back(encode_path_segment(segment));
      }
      if (last) break;
      start = end + 1;
    }
  } else {
    // An empty path becomes one empty segment and is written as "/".
    segments.emplace_back();
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

}  // namespace

std::optional<std::string> parse_https_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, then every tab and line break.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }
  // A query or fragment is refused even when nothing follows its mark. Doing this first means that
  // the steps below never meet either character.
  if (s.find_first_of("?#") != std::string::npos) return std::nullopt;

  if (s.empty() || !ascii_alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (ascii_alpha(s[i]) || ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  if (lower_text(std::string_view(s).substr(0, i)) != "https") return std::nullopt;

  std::string_view rest = std::string_view(s).substr(i + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t authority_end = rest.find_first_of("/\\");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view path =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  std::string_view host_port = authority;
  // The last @ ends the credentials, so any earlier one belongs to them. An empty pair, "@host" or
  // ":@host", is dropped.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (at > 0 && authority.substr(0, at) != ":") {
      // Any user name or password (anything but an empty pair) makes the base unusable.
      return std::nullopt;
    }
    host_port = authority.substr(at + 1);
  }

  // The port starts at the first colon outside brackets.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t k = 0; k < host_port.size(); ++k) {
    if (host_port[k] == '[') in_brackets = true;
    if (host_port[k] == ']') in_brackets = false;
    if (host_port[k] == ':' && !in_brackets) {
      colon = k;
      break;
    }
  }
  const std::string_view host_text = host_port.substr(0, colon);
  std::string port_text;
  if (colon != std::string_view::npos) {
    const auto digits = host_port.substr(colon + 1);
    // Signs, spaces and a second colon are refused here.
    if (!std::all_of(digits.begin(), digits.end(), ascii_digit)) return std::nullopt;
    // "host:" with nothing after the colon means the default port.
    if (!digits.empty()) {
      std::uint64_t port = 0;
      for (char c : digits) {
        port = port * 10 + (c - '0');
        // Checked after each digit, so a long run of digits cannot overflow.
        if (port > 65535) return std::nullopt;
      }
      // 443 is the default for https and is left out; writing the number afresh drops leading
      // zeros, so "08080" gives ":8080".
      if (port != 443) port_text = ":" + std::to_string(port);
    }
  }
  const auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  return "https://" + *host + port_text + parse_path(path);
}

}  // namespace upload
