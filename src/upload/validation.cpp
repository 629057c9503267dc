/*
 * Trims the typed fields of a storage group and tests them. Each test works on a trimmed view, so
 * white space around a value never decides the outcome, and the group itself is left unchanged.
 * Trimming decodes UTF-8 one code point at a time from both ends, because Unicode white space can
 * take up to three bytes. Well-formedness and mere presence are separate questions here, answered
 * by separate functions.
 */
#include "upload/validation.hpp"

#include <cstdint>

namespace upload {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` and its length; invalid bytes read as themselves (never
// white space), which is all trimming needs.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
  // The top bits of the first byte give the length, and a stray continuation byte gives 0. E3 80
  // 80 has the lead 1110, so n is 3; the bits 3, 0 and 0 then join to 0x3000, the ideographic
  // space.
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text counts as one invalid byte, which also keeps the
  // loop below inside the view.
  if (n == 0 || at + n > s.size()) return {0xFFFD, 1};
  char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, n};
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool all_of(std::string_view s, auto allowed) {
  for (char c : s) {
    if (!allowed(c)) return false;
  }
  return true;
}

}  // namespace

// The result is a view into the caller's text, so it must not outlive that text. All-white input
// gives an empty view.
std::string_view trimmed(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto [c, n] = decode_at(text, start);
    if (!is_white_space(c)) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t at = end - 1;
    while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && end - at < 4) --at;
    auto [c, n] = decode_at(text, at);
    // The decoded character must end exactly at `end`. In a space followed by a stray 0x80,
    // stepping back lands on the space, but its length of 1 falls short, so trimming stops and
    // both bytes stay.
    if (at + n != end || !is_white_space(c)) break;
    end = at;
  }
  return text.substr(start, end - start);
}

std::optional<std::string> problem(const settings::StorageConfig& group) {
  const auto account = trimmed(group.account_id);
  if (account.size() < 2 || account.size() > 64 ||
      !all_of(account, [](char c) { return ascii_alnum(c) || c == '-'; })) {
    // The account_id field holds the account ID for R2 and the region otherwise, so one check
    // serves both and only the sentence differs.
    if (group.provider == settings::Provider::R2) return "The account ID is letters and numbers only.";
    return "The region is letters, numbers and hyphens, like us-east-1.";
  }
  const auto bucket = trimmed(group.bucket);
  // The length test comes first because front() needs a non-empty view.
  if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.front() == '.' ||
      !all_of(bucket, [](char c) { return ascii_alnum(c) || c == '.' || c == '-' || c == '_'; })) {
    return "A bucket name is 3 to 63 letters, numbers, dots and hyphens.";
  }
  const auto key = trimmed(group.access_key);
  if (key.size() < 8 || key.size() > 128 || !all_of(key, ascii_alnum)) {
    return "The access key ID is letters and numbers only.";
  }
  return std::nullopt;
}

// Switching on auto_upload alone makes a group not blank, even with every text field empty.
bool is_blank(const settings::StorageConfig& group) {
  return trimmed(group.account_id).empty() && trimmed(group.bucket).empty() && trimmed(group.access_key).empty() &&
         trimmed(group.public_base_url).empty() && !group.auto_upload;
}

// Only presence is tested: a two-letter bucket passes here, yet `problem` rejects it.
bool is_complete(const settings::StorageConfig& group) {
  return !trimmed(group.account_id).empty() && !trimmed(group.bucket).empty() && !trimmed(group.access_key).empty();
}

}  // namespace upload
