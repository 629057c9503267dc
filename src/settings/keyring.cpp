/*
 * Hands out one process-wide keyring, built on first use and swappable under a lock, and
 * implements the in-memory one, whose maps of chosen failures are consulted before its items.
 */
#include "settings/keyring.hpp"

#include "platform/secret/secret_service.hpp"

namespace settings {

namespace {
// The keyring in use; replaced only by tests.
std::mutex KEYRING_MUTEX;
std::shared_ptr<Keyring> KEYRING;
}  // namespace

std::shared_ptr<Keyring> keyring() {
  std::lock_guard lock(KEYRING_MUTEX);
  // A null pointer passed to `use_keyring` also ends up here, so the next call builds the Secret
  // Service keyring again.
  if (!KEYRING) KEYRING = platform::secret::secret_service_keyring();
  // The caller gets its own share, so a replacement made meanwhile cannot destroy a keyring still
  // being used. The lock covers the pointer only, not the calls made through it.
  return KEYRING;
}

void use_keyring(std::shared_ptr<Keyring> replacement) {
  std::lock_guard lock(KEYRING_MUTEX);
  KEYRING = std::move(replacement);
}

std::optional<std::string> MemoryKeyring::read(const std::string& account) {
  std::lock_guard lock(mutex_);
  if (read_failures_.contains(account)) return std::nullopt;
  auto it = items_.find(account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> MemoryKeyring::write(const std::string& account, const std::string& value) {
  std::lock_guard lock(mutex_);
  // Checked before the assignment, so a refused write leaves the earlier value in place.
  if (auto it = change_errors_.find(account); it != change_errors_.end()) return std::unexpected(it->second);
  items_[account] = value;
  return {};
}

std::expected<void, std::string> MemoryKeyring::remove(const std::string& account) {
  std::lock_guard lock(mutex_);
  if (auto it = change_errors_.find(account); it != change_errors_.end()) return std::unexpected(it->second);
  items_.erase(account);
  return {};
}

void MemoryKeyring::fail_changes(const std::string& account, const std::string& error) {
  std::lock_guard lock(mutex_);
  change_errors_[account] = error;
}

void MemoryKeyring::fail_reads(const std::string& account) {
  std::lock_guard lock(mutex_);
  read_failures_[account] = true;
}

std::map<std::string, std::string> MemoryKeyring::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

}  // namespace settings
