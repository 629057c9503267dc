// AWS Signature Version 4 in its S3 form: every storage request is signed here with its four
// signed headers (content type, host, payload hash, date) and a fully hashed payload.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace upload::sigv4 {

struct SigningRequest {
  std::string method;                                      // "PUT", "DELETE" or "POST"
  std::string key;                                         // object key, not encoded; "/" separates its segments
  std::string bucket;                                      // not encoded
  std::string host;                                        // from the endpoint rule
  std::string region;                                      // from the endpoint rule
  std::string content_type;                                // signed and sent as it is
  std::vector<std::pair<std::string, std::string>> query;  // not encoded, any order
  std::span<const std::uint8_t> body;                      // exactly the payload that will be sent
  std::string access_key;
  std::string secret;
};

struct Signed {
  std::string url;  // https, path and query exactly as signed
  // Authorization, x-amz-date, x-amz-content-sha256, Content-Type, in that order.
  std::vector<std::pair<std::string, std::string>> headers;
};

using Digest = std::array<std::uint8_t, 32>;

Signed sign(const SigningRequest& request, std::chrono::system_clock::time_point at);

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (upper-case hex, a space as %20).
std::string encode_segment(std::string_view text);

// Encoded pairs sorted by name then value, byte by byte, joined with "&".
std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// HMAC-SHA256 (64-byte block; a longer key is hashed first).
Digest hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

Digest sha256(std::span<const std::uint8_t> bytes);
std::string hex(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace upload::sigv4
