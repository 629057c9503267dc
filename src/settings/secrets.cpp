/*
 * Maps the group in use and each provider's parked group to keyring accounts, and passes their
 * reads and writes through two shared helpers. Those helpers keep the rule that empty means
 * absent, in both directions. The cleanup at the end uses the same path, deleting parked secrets
 * by writing empty text.
 */
#include "settings/secrets.hpp"

#include <algorithm>

#include "settings/keyring.hpp"
#include "diag/diag.hpp"

namespace settings {

namespace {

std::optional<std::string> read_entry(const SecretEntry& entry) {
  auto value = keyring()->read(entry.account);
  // An item that exists but holds empty text counts as no secret, just like a missing one.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// A keyring that refuses or does not answer is logged, besides being told to the caller.
std::expected<void, std::string> write_entry(const SecretEntry& entry, std::string_view value) {
  // The keyring is fetched anew for each operation, so a replacement takes effect at the next
  // call.
  auto done = value.empty() ? keyring()->remove(entry.account) : keyring()->write(entry.account, std::string(value));
  if (!done) {
    // The message names the account and the keyring's error, and must never include `value`.
    diag::log("keyring: could not " + std::string(value.empty() ? "remove" : "store") + " the secret key of " +
              entry.account + ": " + done.error());
  }
  return done;
}

SecretEntry current_entry() { return SecretEntry{std::string(SECRET_ACCOUNT)}; }

}  // namespace

std::optional<std::string> secret() { return read_entry(current_entry()); }

std::expected<void, std::string> set_secret(std::string_view value) { return write_entry(current_entry(), value); }

std::expected<SecretEntry, std::string> parked_entry(Provider provider) {
  return SecretEntry{std::string(SECRET_ACCOUNT) + "-" + std::string(provider_id(provider))};
}

std::optional<std::string> parked_secret(Provider provider) {
  auto entry = parked_entry(provider);
  if (!entry) return std::nullopt;
  return read_entry(*entry);
}

std::expected<void, std::string> set_parked_secret(Provider provider, std::string_view value) {
  auto entry = parked_entry(provider);
  if (!entry) return std::unexpected(entry.error());
  return write_entry(*entry, value);
}

}  // namespace settings

namespace commands {

// Only `remembered` decides: with just an s3 group in it, the r2 and b2 items go, even if r2 is in
// use. The secret in use has its own account and is untouched.
void forget_unremembered_secrets(const std::vector<settings::StorageConfig>& remembered) {
  for (auto provider : settings::PROVIDERS) {
    bool kept = std::ranges::any_of(remembered, [&](const auto& group) { return group.provider == provider; });
    if (kept) continue;
    if (auto done = settings::set_parked_secret(provider, ""); !done) {
      diag::log("could not remove the kept " + std::string(settings::provider_id(provider)) +
                " secret: " + done.error());
    }
  }
}

}  // namespace commands
