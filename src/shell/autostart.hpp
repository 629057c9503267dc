// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/com.tamsworthy.kinbolt.desktop.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace autostart {

enum class Launch { On, Off };

// The entry's path, or none without a configuration home.
std::optional<std::filesystem::path> entry_path();

// Writes or removes the entry. Turning it off when it is not enabled does nothing.
std::expected<void, std::string> set(Launch launch);

// `set` with "could not set launch at login: " before its error.
std::expected<void, std::string> apply_autostart(Launch launch);

// Whether an enabled entry exists.
bool autostart_state();

// The Exec value for an executable path, quoted as the desktop entry rules ask.
std::string exec_line(const std::string& executable);

}  // namespace autostart
