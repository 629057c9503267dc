// Where a storage group's requests go: the host (the bucket always stays in the path, the scheme
// is always https) and the region of the credential scope.
#pragma once

#include <string>
#include <string_view>

#include "settings/storage_config.hpp"

namespace upload {

// The providers' S3 endpoint domains. The settings page recognises pasted endpoint addresses by them.
inline constexpr std::string_view R2_DOMAIN = "cloudflarestorage.com";  // {account}.r2.{domain}
inline constexpr std::string_view S3_DOMAIN = "amazonaws.com";          // s3.{region}.{domain}
inline constexpr std::string_view B2_DOMAIN = "backblazeb2.com";        // s3.{region}.{domain}

struct Endpoint {
  std::string host;
  std::string region;
};

// The endpoint of a group, from its trimmed account or region.
Endpoint endpoint_for(const settings::StorageConfig& group);

// How a storage request reaches the network. A release build always uses the system's trust store
// and the real host; a test build may send every request to a loopback server instead.
struct Route {
  std::string connect_to;  // "address:port" every storage host connects to, or empty
  std::string ca_file;     // certificate authorities to trust instead of the system's, or empty
  long timeout_ms = 60000;
};

Route route();

}  // namespace upload
