// Opening a file or folder with the application the desktop chooses for it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// Opens the path as its bytes stand (no lossy text form on the way), with no particular
// application.
std::expected<void, std::string> open_path(const std::filesystem::path& path);

}  // namespace platform
