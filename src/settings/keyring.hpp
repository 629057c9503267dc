// The keyring that holds the storage secrets: items found by the service "com.tamsworthy.kinbolt"
// and an account name. The application uses the desktop's Secret Service (platform/secret);
// tests of other modules can put an in-memory keyring in its place. There is never a file
// fallback, and no implementation logs a secret.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace settings {

class Keyring {
 public:
  virtual ~Keyring() = default;

  // The item's value; none when there is no such item or it cannot be read for any reason
  // (locked keyring, refused access, no keyring service, no answer in time).
  virtual std::optional<std::string> read(const std::string& account) = 0;

  // Creates the item or replaces its value; the error is the keyring's own text.
  virtual std::expected<void, std::string> write(const std::string& account, const std::string& value) = 0;

  // Deletes the item; a missing item counts as success.
  virtual std::expected<void, std::string> remove(const std::string& account) = 0;
};

// The keyring in use: the Secret Service unless `use_keyring` put another in its place.
std::shared_ptr<Keyring> keyring();

// Replaces the keyring in use (tests); none goes back to the Secret Service.
void use_keyring(std::shared_ptr<Keyring> replacement);

// An in-memory keyring for tests, which can be told to fail on chosen accounts.
class MemoryKeyring : public Keyring {
 public:
  std::optional<std::string> read(const std::string& account) override;
  std::expected<void, std::string> write(const std::string& account, const std::string& value) override;
  std::expected<void, std::string> remove(const std::string& account) override;

  // Writes and deletes of `account` fail with `error` from now on.
  void fail_changes(const std::string& account, const std::string& error);
  // Reads of `account` give none from now on, as a locked keyring does.
  void fail_reads(const std::string& account);
  // The stored items.
  std::map<std::string, std::string> items() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  std::map<std::string, std::string> change_errors_;
  std::map<std::string, bool> read_failures_;
};

}  // namespace settings
