// What counts as a capture, and the checks every path that a page sends must pass before any
// command reads, opens, copies or deletes the file it names.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace history {

// The kind of a capture, by its file-name extension alone (any letter case).
enum class Kind { Image, Video, Gif };

// png, jpg, jpeg → image; mp4, mov → video; gif → gif; anything else is not a capture.
std::optional<Kind> kind_of(const std::filesystem::path& path);

// The captures folder made canonical; none when it cannot be had or resolved.
std::optional<std::filesystem::path> root();

// The canonical form of a page's path, provided it lies inside the canonical captures folder
// (compared component by component, so a link inside that points outside is refused).
std::expected<std::filesystem::path, std::string> within(std::string_view path);
std::expected<std::filesystem::path, std::string> within(const std::optional<std::filesystem::path>& folder,
                                                         std::string_view path);

// `within`, and the file must be a capture by its extension.
std::expected<std::filesystem::path, std::string> file(std::string_view path);
std::expected<std::filesystem::path, std::string> file(const std::optional<std::filesystem::path>& folder,
                                                       std::string_view path);

}  // namespace history
