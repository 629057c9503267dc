// Atomic file writes: a temporary file beside the target, synced, then renamed over it,
// and the folder synced, so a reader sees the old content or the new, never a mix.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace atomic_file {

// Writes `bytes` to `path` atomically. The error text names what failed.
std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view bytes);

// Syncs a folder so that a rename inside it survives a power loss.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

}  // namespace atomic_file
