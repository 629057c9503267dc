// The user's folders, resolved from HOME and the XDG variables. Each gives none when it
// cannot be resolved (no HOME and no XDG variable), and the caller goes on without it.
#pragma once

#include <filesystem>
#include <optional>

namespace folders {

// $HOME, used unchanged; none when unset or empty.
std::optional<std::filesystem::path> home();

// $XDG_CONFIG_HOME/com.tamsworthy.kinbolt: settings and small state files.
std::optional<std::filesystem::path> config_dir();

// $XDG_CONFIG_HOME itself (the autostart folder lives under it).
std::optional<std::filesystem::path> config_home();

// $XDG_DATA_HOME/com.tamsworthy.kinbolt: the words index.
std::optional<std::filesystem::path> data_dir();

// $XDG_STATE_HOME/Kinbolt: the diagnostic log.
std::optional<std::filesystem::path> log_dir();

// $XDG_STATE_HOME/Kinbolt/DiagnosticReports: crash reports.
std::optional<std::filesystem::path> crash_dir();

// $XDG_CACHE_HOME/com.tamsworthy.kinbolt.
std::optional<std::filesystem::path> cache_dir();

// $XDG_RUNTIME_DIR when set and absolute.
std::optional<std::filesystem::path> runtime_dir();

}  // namespace folders
