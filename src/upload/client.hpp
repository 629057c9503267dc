// The storage client's single-request side: one signed PUT per picture, the connection test, the
// public links of uploaded objects, and the one failure type of every upload.
//
// Every call blocks for its whole network exchange (up to 60 s per request); run it on a worker.
// Each request builds its own HTTP client: nothing is shared or reused between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/storage_config.hpp"
#include "upload/sigv4.hpp"

namespace upload {

enum class UploadErrorKind { NotConfigured, Invalid, Rejected, NotFound, Failed, Network, Cancelled };

struct UploadError {
  UploadErrorKind kind = UploadErrorKind::NotConfigured;
  std::string text;          // Invalid: the sentence; Network: the transport's description
  std::uint16_t status = 0;  // Failed
  std::string body;          // Failed: at most 300 characters of the answer

  static UploadError not_configured() { return {UploadErrorKind::NotConfigured, {}, 0, {}}; }
  static UploadError invalid(std::string sentence) { return {UploadErrorKind::Invalid, std::move(sentence), 0, {}}; }
  static UploadError rejected() { return {UploadErrorKind::Rejected, {}, 0, {}}; }
  static UploadError not_found() { return {UploadErrorKind::NotFound, {}, 0, {}}; }
  static UploadError failed(std::uint16_t status, std::string body) {
    return {UploadErrorKind::Failed, {}, status, std::move(body)};
  }
  static UploadError network(std::string text) { return {UploadErrorKind::Network, std::move(text), 0, {}}; }
  static UploadError cancelled() { return {UploadErrorKind::Cancelled, {}, 0, {}}; }

  // The sentence pages and notices show.
  std::string display() const;

  bool operator==(const UploadError&) const = default;
};

struct UploadResult {
  std::string key;
  std::optional<std::string> link;  // none when the group's link base is empty or unusable
  std::uint64_t bytes = 0;
};

// What came back from a provider: its status and, unless the status was 2xx, at most the first
// 4096 bytes of its body.
struct Reply {
  std::uint16_t status = 0;
  std::string body;
};

// A request that could not be made or completed, with the address it was sent to.
struct TransportFailure {
  std::string description;  // the HTTP client's own one-line text
  std::string url;
};

// The start of a reply body: at most 300 characters, invalid UTF-8 shown as U+FFFD.
std::string body_start(std::string_view body);

// Network with the transport's description, the request address (and its host and path) removed.
UploadError network_error(const TransportFailure& failure);

// True when the trimmed base is an absolute https address with a host, no user name or password,
// no query and no fragment.
bool usable_base_url(std::string_view base);

// The public link of a key under a base: the parsed base without trailing slashes, "/", the key.
std::optional<std::string> link_for(std::string_view base, std::string_view key);

// Sends a request exactly as signed: the method to its address with the payload and the four
// signed headers. 60-second time-out, redirects never followed, certificates always verified.
std::expected<Reply, TransportFailure> send_signed(std::string_view method, const sigv4::Signed& signed_request,
                                                   std::span<const std::uint8_t> body);

// The signing request of a group for one object, with the group's endpoint and credentials.
sigv4::SigningRequest signing_request(const settings::StorageConfig& group, std::string_view secret, std::string method,
                                      std::string_view key, std::span<const std::uint8_t> body);

// Stores one PNG picture under `key` with one signed PUT.
std::expected<UploadResult, UploadError> put_object(const settings::StorageConfig& group, std::string_view secret,
                                                    std::string_view key, std::span<const std::uint8_t> png);

// The connection test: uploads a 1x1 transparent picture under kinbolt-connection-test/ and
// deletes it again. A failed delete is a warning beside a test that passed.
struct AccessCheck {
  UploadResult result;
  std::optional<std::string> warning;
};
std::expected<AccessCheck, UploadError> check_access(const settings::StorageConfig& group, std::string_view secret);

}  // namespace upload
