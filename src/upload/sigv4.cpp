/*
 * Computes AWS Signature Version 4 for S3 and returns the address and headers to send. sign writes
 * the request in its canonical form, hashes it into a string to sign, and signs that with a key
 * derived through a chain of hmac calls. The URL reuses the encoded path and query that were
 * signed, so the two cannot differ. Nothing is kept between calls; the time comes from the caller.
 */
#include "upload/sigv4.hpp"

#include <glib.h>

#include <algorithm>
#include <ctime>

#include "diag/diag.hpp"

namespace upload::sigv4 {
namespace {

constexpr std::size_t BLOCK_BYTES = 64;

// The result must fit 32 bytes with its terminator, or strftime returns 0 and the text is empty.
// The longest pattern used here gives 16 characters.
std::string format_utc(std::chrono::system_clock::time_point at, const char* pattern) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// Encodes between slashes so that they stay separators: bucket "pics" and key "a b/c.png" give
// "/pics/a%20b/c.png". Empty segments are kept, since dropping one would name another object.
std::string canonical_uri(std::string_view bucket, std::string_view key) {
  std::string uri = "/" + encode_segment(bucket) + "/";
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = key.find('/', start);
    uri += encode_segment(key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    uri += '/';
    start = slash + 1;
  }
  return uri;
}

}  // namespace

// GLib's SHA-256: the process has GLib loaded from the start, while a cryptography library would
// add to every start for the uploads' sake.
Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest out{};
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  if (sum == nullptr) diag::panic("SHA-256 is not available");
  // In pieces that fit the length GLib takes.
  constexpr std::size_t PIECE = 1u << 30;
  // Empty input skips the loop and gives the digest of the empty message, which a request without
  // payload needs.
  for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
    g_checksum_update(sum, bytes.data() + at, static_cast<gssize>(std::min(PIECE, bytes.size() - at)));
  }
  // Goes in as the room available and comes back as the bytes written.
  gsize len = out.size();
  g_checksum_get_digest(sum, out.data(), &len);
  g_checksum_free(sum);
  if (len != out.size()) diag::panic("SHA-256 gave a digest of the wrong length");
  return out;
}

Digest hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  // Written out from RFC 2104 so that the key rule (hash a long key, pad a short one) is ours.
  std::array<std::uint8_t, BLOCK_BYTES> block{};
  // A key of exactly 64 bytes is used as it is; a longer one becomes its 32-byte digest. The rest
  // of the block stays zero, which is the padding.
  if (key.size() > BLOCK_BYTES) {
    const Digest k = sha256(key);
    std::copy(k.begin(), k.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::vector<std::uint8_t> inner(BLOCK_BYTES + message.size());
  for (std::size_t i = 0; i < BLOCK_BYTES; ++i) inner[i] = block[i] ^ 0x36;
  std::copy(message.begin(), message.end(), inner.begin() + BLOCK_BYTES);
  const Digest inner_digest = sha256(inner);
  // Room for the padded key and one 32-byte digest.
  std::array<std::uint8_t, BLOCK_BYTES + 32> outer{};
  for (std::size_t i = 0; i < BLOCK_BYTES; ++i) outer[i] = block[i] ^ 0x5C;
  std::copy(inner_digest.begin(), inner_digest.end(), outer.begin() + BLOCK_BYTES);
  return sha256(outer);
}

// Lower case is required: these digits are hashed again as text in sign. 0x0F gives "0f", so a
// digest is 64 characters.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xF];
  }
  return out;
}

// Encodes a slash too, so a path has to be split first, as canonical_uri does. The digits are
// upper case, as the signing rules ask. Bytes are taken singly: "é" in UTF-8 becomes "%C3%A9".
std::string encode_segment(std::string_view text) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += DIGITS[c >> 4];
      out += DIGITS[c & 0xF];
    }
  }
  return out;
}

// Sorting follows the encoding because the order must be that of the encoded bytes. Equal names
// are ordered by value: a=2, a=1 gives "a=1&a=2". An empty value keeps its "=".
std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(pairs.size());
  for (const auto& [name, value] : pairs) encoded.emplace_back(encode_segment(name), encode_segment(value));
  // std::string compares as unsigned bytes via char_traits<char>::compare (memcmp semantics).
  std::stable_sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

Signed sign(const SigningRequest& r, std::chrono::system_clock::time_point at) {
  // Both texts come from one time point, so the day in the scope matches the timestamp even around
  // midnight.
  const std::string amz_date = format_utc(at, "%Y%m%dT%H%M%SZ");
  const std::string date = format_utc(at, "%Y%m%d");
  const std::string payload_hash = hex(sha256(r.body));
  const std::string uri = canonical_uri(r.bucket, r.key);
  const std::string query = canonical_query(r.query);
  // Names are lower case and in alphabetical order, matching SIGNED_HEADERS; a header added here
  // must be added there and sent as well. The last line's break and the one added after this block
  // form the blank line the format requires.
  const std::string headers = "content-type:" + r.content_type + "\nhost:" + r.host +
                              "\nx-amz-content-sha256:" + payload_hash + "\nx-amz-date:" + amz_date + "\n";
  static constexpr std::string_view SIGNED_HEADERS = "content-type;host;x-amz-content-sha256;x-amz-date";
  const std::string canonical_request =
      r.method + "\n" + uri + "\n" + query + "\n" + headers + "\n" + std::string(SIGNED_HEADERS) + "\n" + payload_hash;
  const std::string scope = date + "/" + r.region + "/s3/aws4_request";
  const std::string string_to_sign =
      "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + hex(sha256(bytes_of(canonical_request)));

  // Each step keys the next with the raw digest, not its hex form. The order of date, region,
  // service and terminator is the order in the scope; a change in either breaks the signature.
  const std::string first_key = "AWS4" + r.secret;
  const Digest k1 = hmac(bytes_of(first_key), bytes_of(date));
  const Digest k2 = hmac(k1, bytes_of(r.region));
  const Digest k3 = hmac(k2, bytes_of("s3"));
  const Digest k4 = hmac(k3, bytes_of("aws4_request"));
  const std::string signature = hex(hmac(k4, bytes_of(string_to_sign)));

  Signed out;
  out.url = "https://" + r.host + uri + (query.empty() ? "" : "?" + query);
  // Host is signed but not listed, since the HTTP client writes it from the URL. The other values
  // must be sent exactly as they were signed.
  out.headers = {
      {"Authorization", "AWS4-HMAC-SHA256 Credential=" + r.access_key + "/" + scope +
                            ", SignedHeaders=" + std::string(SIGNED_HEADERS) + ", Signature=" + signature},
      {"x-amz-date", amz_date},
      {"x-amz-content-sha256", payload_hash},
      {"Content-Type", r.content_type},
  };
  return out;
}

}  // namespace upload::sigv4
