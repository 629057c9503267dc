// One storage provider's settings: the `storage` group in use and each group kept in
// `remembered`. The secret access key is never part of it: it lives in the keyring.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// Order matters: it is the order of the JSON values and of the keyring clean-up walk.
enum class Provider : std::uint8_t { R2, S3, B2 };

inline constexpr std::array<Provider, 3> PROVIDERS = {Provider::R2, Provider::S3, Provider::B2};

// The JSON value and keyring identifier of a provider: "r2", "s3" or "b2".
constexpr std::string_view provider_id(Provider p) {
  switch (p) {
    case Provider::R2:
      return "r2";
    case Provider::S3:
      return "s3";
    case Provider::B2:
      return "b2";
  }
  return "r2";
}

// The provider named exactly by `id`; none for anything else.
constexpr std::optional<Provider> provider_from_id(std::string_view id) {
  for (auto p : PROVIDERS) {
    if (provider_id(p) == id) return p;
  }
  return std::nullopt;
}

struct StorageConfig {
  Provider provider = Provider::R2;
  std::string account_id;  // the R2 account id, or the region for S3 and B2
  std::string bucket;
  std::string access_key;  // the access key ID
  std::string public_base_url;
  bool auto_upload = false;

  bool operator==(const StorageConfig&) const = default;
};

}  // namespace settings
