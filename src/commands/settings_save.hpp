// Saving the settings window's document with its storage secret, and forgetting a storage
// provider. Both hold `commands::SETTINGS_SAVE_LOCK` from the load to the last effect, so the
// file, the keyring and the applied settings (shortcuts, launch at login, usage, word search, the
// captures folder, the tray) change together.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/document.hpp"

namespace commands {

// What a save does to the storage groups: the new `remembered` list, the stored group whose
// secret is parked, and the provider whose parked secret becomes the current one.
struct StoragePlan {
  std::vector<settings::StorageConfig> kept;
  std::optional<settings::StorageConfig> park;
  std::optional<settings::Provider> restore;
  bool operator==(const StoragePlan&) const = default;
};

// Decides the storage plan of a submitted document against the stored one. `secret`: none keeps
// the stored secret, "" turns cloud storage off, any other text is the typed secret (a text of
// white space only must already have been turned into none). The error is the page's sentence.
std::expected<StoragePlan, std::string> plan_storage_save(const settings::Settings& submitted,
                                                          const settings::Settings& stored,
                                                          const std::optional<std::string>& secret,
                                                          bool current_secret_exists,
                                                          const std::function<bool(settings::Provider)>& parked_exists);

// The other parts a save applies its settings to. Every member has a working default for the
// parts that exist; `use_save_neighbours` replaces some of them (tests, or a part set up later).
struct SaveNeighbours {
  // Registers a changed set of shortcuts, all or nothing; the message for people on refusal.
  std::function<std::expected<void, std::string>(const settings::Hotkeys&)> apply_hotkeys;
  // Registers the given shortcuts again after a refusal or a failed save.
  std::function<void(const settings::Hotkeys&)> restore_hotkeys;
  std::function<bool()> autostart_state;
  // "could not set launch at login: {}" on failure.
  std::function<std::expected<void, std::string>(bool on)> apply_autostart;
  std::function<bool()> usage_on;
  std::function<void(bool on)> usage_set_enabled;
  std::function<bool()> search_on;
  std::function<void(bool on)> search_set_enabled;
  // Keeps the permission of the captures folder: writes the pending bookmark for the folder.
  std::function<std::expected<void, std::string>(const std::string& folder, bool changed)> bookmarks_commit;
  // The captures folder for a `general.save_folder` text, created when missing.
  std::function<std::expected<std::filesystem::path, std::string>(const std::string& save_folder)> capture_dir;
  std::function<bool(const std::filesystem::path&)> can_save_to;
  std::function<void()> refresh_tray;
  // Tells the history window that the captures folder changed.
  std::function<void()> history_changed;
};

SaveNeighbours save_neighbours();
void use_save_neighbours(const std::function<void(SaveNeighbours&)>& change);

// The body of `settings_save`: gives the warning to show after a save that did succeed, or the
// error text.
std::expected<std::optional<std::string>, std::string> settings_save_blocking(settings::Settings submitted,
                                                                              std::optional<std::string> secret);

// The settings as the settings page sees them.
struct SettingsView {
  settings::Settings settings;  // with `general.launch_at_login` as the login item is now
  bool has_secret = false;
  bool sandboxed = false;
  bool clicks_supported = true;
};

SettingsView settings_view();
nlohmann::ordered_json to_json(const SettingsView& view);

// The body of `storage_forget`: removes a provider's group and secrets from this computer.
std::expected<SettingsView, std::string> storage_forget_blocking(settings::Provider provider);

}  // namespace commands
