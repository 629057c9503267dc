// The links of uploaded captures, remembered in links.json in the configuration folder. A link
// belongs to one version of one file: the same canonical path, size and modification second.
// Whatever cannot be read is no links; whatever cannot be written is only logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace links {

inline constexpr std::size_t MOST = 500;

struct Entry {
  std::string path;  // canonical, invalid UTF-8 replaced
  std::string url;
  std::uint64_t bytes = 0;
  std::int64_t modified = 0;  // whole seconds since 1970
};

// Shared state: orders the read-modify-write of the file.
struct Writing {
  std::mutex mutex;
};

// The file in the configuration folder; none when there is no such folder.
std::optional<std::filesystem::path> file();

// The entries, oldest first; none at all for a missing, unreadable or invalid file.
std::vector<Entry> load(const std::filesystem::path& file);

// (size, modification second) following links; none when unreadable or before 1970.
struct FileStamp {
  std::uint64_t bytes = 0;
  std::int64_t modified = 0;
};
std::optional<FileStamp> stamp(const std::filesystem::path& path);

// The newest entry's link for this very file version.
std::optional<std::string> find(const std::vector<Entry>& entries, const std::string& path, std::uint64_t bytes,
                                std::int64_t modified);
std::optional<std::string> lookup(const std::filesystem::path& file, const std::filesystem::path& path);

// Remembers a link for the file as it is now: one entry a path, the newest 500 kept.
void remember(Writing& writing, const std::filesystem::path& file, const std::filesystem::path& path,
              const std::string& url);

}  // namespace links
