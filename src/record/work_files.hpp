// Work files of recordings: a recording is written under a hidden name beside its final path,
// checked to be still one plain file before it is rewritten or moved, and moved into place
// without ever replacing another file. Start-up clears what a crash left behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/unique_fd.hpp"

namespace record {

inline constexpr std::string_view PARTIAL_PREFIX = ".kinbolt-partial-";
inline constexpr std::string_view MIX_PREFIX = ".kinbolt-partial-mix-";
inline constexpr std::string_view INDEX_PREFIX = ".kinbolt-partial-index-";

// An input/output failure: the system's text (or ours) and its errno when there is one.
struct IoError {
  std::string text;
  int sys_errno = 0;
  bool already_exists = false;
};

// ".kinbolt-partial-{file name}" in the same folder.
std::filesystem::path partial_path(const std::filesystem::path& final_path);

// A scratch name beside a work file: `prefix` followed by the work file's name without the
// work-file prefix (the whole name when it has none).
std::filesystem::path scratch_beside(const std::filesystem::path& work_file, std::string_view prefix);

// Opens the work file for reading when it is still a single plain file (no link followed,
// a regular file, one name only).
std::expected<UniqueFd, IoError> own_partial(const std::filesystem::path& work_file);

// Moves a checked work file to the final path, or the first free numbered name beside it.
std::expected<std::filesystem::path, IoError> place(const std::filesystem::path& work_file,
                                                    const std::filesystem::path& final_path);

// Moves `source` to `wanted`, or to "{stem} ({n}){.ext}" for n = 2 … 1000, never replacing.
std::expected<std::filesystem::path, IoError> place_new(const std::filesystem::path& source,
                                                        const std::filesystem::path& wanted);

// What the start-up clean-up did.
struct Cleaned {
  std::uint64_t deleted = 0;
  std::uint64_t placed = 0;
};

// Deletes every ".kinbolt-partial-" file of the folder, except a recording's work file whose
// writer had finished (its index is there): that one is a complete recording whose stop was
// cut short, so it gets its index moved to the front and is placed under its final name.
Cleaned clean_abandoned_partials(const std::filesystem::path& captures_folder);

}  // namespace record
