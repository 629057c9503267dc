// Handlers of the settings window's commands.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "settings/storage_config.hpp"

namespace commands::settings_page {

// The body of `settings_test` without the worker: finds the secret to test with (under the
// settings lock), then runs the connection test. The failure is a {kind, message} record.
std::expected<nlohmann::json, Failure> run_settings_test(const settings::StorageConfig& storage,
                                                          const std::optional<std::string>& secret);

// The answer of `update_state` while this build has no updater.
nlohmann::json update_view();

Outcome settings_get(const Call& call);
Outcome settings_save(const Call& call);
Outcome settings_test(const Call& call);
Outcome storage_forget(const Call& call);
Outcome choose_save_folder(const Call& call);
Outcome open_settings(const Call& call);
Outcome settings_set_dirty(const Call& call);
Outcome audio_inputs(const Call& call);
Outcome update_state(const Call& call);
Outcome update_action(const Call& call);
Outcome reveal_log(const Call& call);

}  // namespace commands::settings_page
