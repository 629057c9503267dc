// The storage secret keys in the keyring: the secret of the group in use ("storage-secret") and
// one parked secret per provider whose group is remembered ("storage-secret-r2", "-s3", "-b2").
// Values are kept exactly as typed; an empty value is never stored (writing one deletes the
// item). Reads never fail: any error reads as no secret. The calls block while the keyring
// answers (bounded by the keyring's own time-out) and take no lock: writers hold
// `commands::SETTINGS_SAVE_LOCK`.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/storage_config.hpp"

namespace settings {

inline constexpr std::string_view SECRET_ACCOUNT = "storage-secret";

// A keyring item, found by its account under the application's service.
struct SecretEntry {
  std::string account;
};

// The secret of the storage group in use, or none.
std::optional<std::string> secret();

// Stores the secret of the group in use; the empty text deletes it.
std::expected<void, std::string> set_secret(std::string_view value);

// The item of a provider's parked secret: "storage-secret-{provider id}".
std::expected<SecretEntry, std::string> parked_entry(Provider provider);

// A provider's parked secret, or none.
std::optional<std::string> parked_secret(Provider provider);

// Stores a provider's parked secret; the empty text deletes it.
std::expected<void, std::string> set_parked_secret(Provider provider, std::string_view value);

}  // namespace settings

namespace commands {

// Deletes the parked secret of every provider (r2, s3, b2 in turn) that has no group in
// `remembered`. A failure is logged and the walk goes on.
void forget_unremembered_secrets(const std::vector<settings::StorageConfig>& remembered);

}  // namespace commands
