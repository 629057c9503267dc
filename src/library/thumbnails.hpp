// Thumbnails (320 points) and previews (640 points) of captures as PNG bytes, and the picture a
// capture opens with in the editor. Thumbnails are cached per path for the life of the process,
// at most 120, the capture with the oldest modification second going first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/frame.hpp"

namespace history {

inline constexpr double THUMBNAIL_BOX = 320;
inline constexpr double PREVIEW_BOX = 640;
inline constexpr std::uint32_t POSTER_EDGE = 640;
inline constexpr std::size_t THUMBNAIL_CACHE = 120;

using Png = std::vector<std::uint8_t>;

struct Thumbnails {
  std::mutex mutex;
  std::map<std::string, std::pair<std::int64_t, Png>> cached;  // path → (modified second, PNG)
};

// A recording's poster frame, RGBA, at most `edge` pixels either way.
using PosterReader =
    std::function<std::expected<capture::Frame, std::string>(const std::filesystem::path&, std::uint32_t edge)>;

// The thumbnail of a page's path inside `folder` (none: no captures folder).
std::expected<Png, std::string> thumbnail(Thumbnails& cache, const std::optional<std::filesystem::path>& folder,
                                          std::string_view path, const PosterReader& poster);

// The preview of a picture; a recording is refused with "a recording is previewed in the player".
std::expected<Png, std::string> preview(const std::optional<std::filesystem::path>& folder, std::string_view path);

// The picture and its canonical path for the editor; a GIF is refused.
std::expected<std::pair<capture::Frame, std::string>, std::string> decode_for_open(
    const std::optional<std::filesystem::path>& folder, std::string_view path);

}  // namespace history
