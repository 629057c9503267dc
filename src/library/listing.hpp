// The one listing of the captures folder: every picture, recording and GIF at its top level,
// newest first. Only directory entries and one status call per entry are read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/paths.hpp"

namespace history {

// A file's identity: size, modification and creation (birth) time in nanoseconds since 1970.
// A time the file system does not give, or one before 1970, is 0.
struct Stamp {
  std::uint64_t len = 0;
  std::int64_t modified = 0;
  std::int64_t born = 0;
  bool operator==(const Stamp&) const = default;
};

// The stamp of a file, read with statx (links followed or not); none when it cannot be read.
enum class Links { Follow, NoFollow };
std::optional<Stamp> stamp_of(const std::filesystem::path& path, Links links);

// Whole seconds of a stamp's modification time.
std::int64_t seconds_of(std::int64_t nanos);

struct Listed {
  std::string path;  // the canonical folder joined with the entry's name (invalid UTF-8 replaced)
  std::string name;
  Stamp stamp;
  std::int64_t modified = 0;  // whole seconds, 0 when unknown or before 1970
  bool local = true;          // Linux file systems have no dataless placeholders
  Kind kind = Kind::Image;
};

std::string_view kind_name(Kind kind);  // "image", "video", "gif"

// The listing of a captures folder; none when the folder is not there. Errors: "could not
// resolve the captures folder", "could not read {folder}: {error}".
std::expected<std::optional<std::vector<Listed>>, std::string> listing_of(const std::filesystem::path& folder);

// The same for the captures folder of the settings (its own error text when it has none).
std::expected<std::optional<std::vector<Listed>>, std::string> listing_if_there();

// The form pages see: a missing folder is an empty list; a failure is logged and answered
// "Could not read the captures folder".
std::expected<std::vector<Listed>, std::string> listing();

}  // namespace history
