// Opening files without following a symbolic link in the last component.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "util/unique_fd.hpp"

namespace platform {

// Opens a file for reading; a link in the last component fails.
std::expected<UniqueFd, std::string> open_no_follow(const std::filesystem::path& path);

}  // namespace platform
