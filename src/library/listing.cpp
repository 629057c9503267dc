/*
 * Turns the captures folder into a sorted list, reading names with readdir and stamps with statx.
 * The tests on the name come first, so unrelated files cost no status call. The work is layered:
 * listing_of handles a given folder, listing_if_there finds the configured one, and listing
 * reduces the outcome to what a page may see.
 */
#include "library/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "capture/output.hpp"
#include "diag/diag.hpp"

namespace history {
namespace fs = std::filesystem;

namespace {

std::int64_t nanos(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::optional<struct statx> status(const fs::path& path, Links links) {
  struct statx sx {};
  int flags = links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0;
  if (statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  return sx;
}

Stamp stamp_from(const struct statx& sx) {
  Stamp s;
  s.len = sx.stx_size;
  // The mask tells which fields were really filled in; a time that is missing keeps the 0 of a
  // fresh Stamp.
  if (sx.stx_mask & STATX_MTIME) s.modified = nanos(sx.stx_mtime);
  if (sx.stx_mask & STATX_BTIME) s.born = nanos(sx.stx_btime);
  return s;
}

constexpr std::string_view PARTIAL_PREFIX = ".kinbolt-partial-";

}  // namespace

std::optional<Stamp> stamp_of(const fs::path& path, Links links) {
  auto sx = status(path, links);
  if (!sx) return std::nullopt;
  return stamp_from(*sx);
}

// Integer division drops the fraction: 1'999'999'999 gives 1.
std::int64_t seconds_of(std::int64_t nanos) { return nanos / 1'000'000'000; }

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Image:
      return "image";
    case Kind::Video:
      return "video";
    case Kind::Gif:
      return "gif";
  }
  return "image";
}

std::expected<std::optional<std::vector<Listed>>, std::string> listing_of(const fs::path& folder) {
  std::error_code ec;
  // A folder whose existence cannot be checked is also answered as not there, rather than as an
  // error.
  if (!fs::exists(folder, ec) || ec) return std::nullopt;
  // Item paths built on the canonical root can be compared with the canonical paths that
  // editor_path and links use.
  auto root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(std::string("could not resolve the captures folder"));
  DIR* dir = opendir(root.c_str());
  if (!dir) {
    return std::unexpected("could not read " + diag::lossy_utf8(root.string()) + ": " + std::strerror(errno));
  }
  std::vector<Listed> found;
  while (dirent* entry = readdir(dir)) {
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    fs::path path = root / std::string(raw);
    auto kind = kind_of(path);
    if (!kind) continue;
    std::string name = diag::lossy_utf8(raw);
    // These names are skipped despite a capture's extension: ".kinbolt-partial-1.mp4" has already
    // passed kind_of as a video.
    if (name.starts_with(PARTIAL_PREFIX) || name.starts_with("._")) continue;
    // Links are not followed, so a symbolic link is not a regular file and is left out. So is an
    // entry that vanished after readdir returned it.
    auto sx = status(path, Links::NoFollow);
    if (!sx || !S_ISREG(sx->stx_mode)) continue;
    Listed item;
    item.stamp = stamp_from(*sx);
    item.modified = seconds_of(item.stamp.modified);
    item.path = diag::lossy_utf8(path.string());
    item.name = std::move(name);
    item.kind = *kind;
    found.push_back(std::move(item));
  }
  closedir(dir);
  // Times compare in whole seconds, so two captures from the same second go by name even if their
  // nanoseconds differ.
  std::ranges::stable_sort(found, [](const Listed& a, const Listed& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name < b.name;  // byte order of the UTF-8 names
  });
  return found;
}

std::expected<std::optional<std::vector<Listed>>, std::string> listing_if_there() {
  auto folder = output::capture_dir();
  if (!folder) return std::unexpected(folder.error().chain());
  return listing_of(*folder);
}

std::expected<std::vector<Listed>, std::string> listing() {
  auto listed = listing_if_there();
  if (!listed) {
    diag::log("history: " + listed.error());
    return std::unexpected(std::string("Could not read the captures folder"));
  }
  // The outer test above is for failure, this inner one for a folder that is not there.
  if (!*listed) return std::vector<Listed>{};
  return std::move(**listed);
}

}  // namespace history
