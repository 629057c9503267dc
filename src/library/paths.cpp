/*
 * Decides whether a path from a page names a capture. The one-argument forms look up the captures
 * folder afresh on each call and pass it to the two-argument forms, which do the checking. The
 * extension is tested on the resolved path, so a link "a.png" that leads to "notes.txt" is
 * refused.
 */
#include "library/paths.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "capture/output.hpp"
#include "diag/diag.hpp"

namespace history {
namespace fs = std::filesystem;

// "Shot.PNG" gives ".PNG", then "png". A file named just ".png" has no extension by the library's
// rules and is no capture.
std::optional<Kind> kind_of(const fs::path& path) {
  std::string ext = diag::lossy_utf8(path.extension().string());
  if (ext.empty()) return std::nullopt;
  ext.erase(0, 1);
  // The unsigned char parameter matters: tolower is undefined for negative values, which non-ASCII
  // bytes can be as plain char.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "png" || ext == "jpg" || ext == "jpeg") return Kind::Image;
  if (ext == "mp4" || ext == "mov") return Kind::Video;
  if (ext == "gif") return Kind::Gif;
  return std::nullopt;
}

std::optional<fs::path> root() {
  auto folder = output::capture_dir();
  if (!folder) return std::nullopt;
  std::error_code ec;
  auto canonical = fs::canonical(*folder, ec);
  if (ec) return std::nullopt;
  return canonical;
}

std::expected<fs::path, std::string> within(std::string_view path) { return within(root(), path); }

std::expected<fs::path, std::string> within(const std::optional<fs::path>& folder, std::string_view path) {
  if (!folder) return std::unexpected("no captures folder");
  // A NUL would silently cut the path short at the system call.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected("no such capture: file name contained an unexpected NUL byte");
  }
  std::error_code ec;
  // Resolves links and ".." before the comparison and fails for a file that does not exist:
  // "/caps/../etc/x.png" is judged as "/etc/x.png".
  auto canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return std::unexpected("no such capture: " + ec.message());
  // Component by component: "/a/bc" is not inside "/a/b".
  auto [folder_end, _] = std::ranges::mismatch(*folder, canonical);
  // Every folder component must have matched. The folder itself passes too, as nothing has to
  // follow it.
  if (folder_end != folder->end()) return std::unexpected("that file is not in the captures folder");
  return canonical;
}

std::expected<fs::path, std::string> file(std::string_view path) { return file(root(), path); }

std::expected<fs::path, std::string> file(const std::optional<fs::path>& folder, std::string_view path) {
  auto inside = within(folder, path);
  if (!inside) return inside;
  if (!kind_of(*inside)) return std::unexpected("that file is not a capture");
  return inside;
}

}  // namespace history
