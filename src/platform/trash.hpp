// The user's Trash (the freedesktop trash, through GIO).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// Moves a file to the Trash; the system's description on failure.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

}  // namespace platform
