/*
 * Turns a path sent by the page into a picture: the path is resolved inside the captures folder
 * first, then the file is decoded, and for thumbnails and previews shrunk and encoded as PNG. Each
 * step hands its error text on and ends the call. Only thumbnails are cached; previews and editor
 * pictures are decoded on each call.
 */
#include "library/thumbnails.hpp"

#include <sys/stat.h>

#include "diag/diag.hpp"
#include "library/listing.hpp"
#include "library/paths.hpp"
#include "library/picture.hpp"

namespace history {
namespace fs = std::filesystem;

namespace {

// The cache compares this number for equality on a lookup and for order when evicting. A file
// without a stamp gives 0 instead of an error, which leaves the decoding step to report what is
// wrong.
std::int64_t modified_seconds(const fs::path& path) {
  auto stamp = stamp_of(path, Links::Follow);
  return stamp ? seconds_of(stamp->modified) : 0;
}

}  // namespace

std::expected<Png, std::string> thumbnail(Thumbnails& cache, const std::optional<fs::path>& folder,
                                          std::string_view path, const PosterReader& poster) {
  auto resolved = within(folder, path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string key = resolved->string();
  // Taken before decoding: if the file changes in the meantime, the entry carries the earlier
  // second and the next call makes a new thumbnail.
  const std::int64_t seconds = modified_seconds(*resolved);
  {
    // This lock ends with the block, so decoding and encoding below don't block other thumbnails.
    std::lock_guard lock(cache.mutex);
    auto it = cache.cached.find(key);
    if (it != cache.cached.end() && it->second.first == seconds) return it->second.second;
  }
  capture::Frame frame;
  if (kind_of(*resolved) == Kind::Video) {
    auto still = poster(*resolved, POSTER_EDGE);
    if (!still) return std::unexpected(still.error());
    frame = std::move(*still);
    // Counts the poster as two pixels per point: an edge of 640 pixels becomes 320 points, which
    // is THUMBNAIL_BOX, so fit has nothing to shrink.
    frame.display = capture::DisplayInfo{0, 0, frame.width / 2.0, frame.height / 2.0, 2.0, 0, true};
  } else {
    auto loaded = load(*resolved);
    if (!loaded) return std::unexpected(loaded.error());
    frame = std::move(*loaded);
  }
  auto fitted = fit(frame, THUMBNAIL_BOX);
  if (!fitted) return std::unexpected(fitted.error());
  auto png = capture::to_png(*fitted);
  if (!png) return std::unexpected("could not encode a thumbnail: " + png.error());
  std::lock_guard lock(cache.mutex);
  // The path's own stale entry goes first. With 120 entries including this one, 119 remain and the
  // loop evicts nothing; otherwise another capture would lose its thumbnail for no reason.
  cache.cached.erase(key);
  while (cache.cached.size() >= THUMBNAIL_CACHE) {
    auto oldest = cache.cached.begin();
    for (auto it = cache.cached.begin(); it != cache.cached.end(); ++it) {
      if (it->second.first < oldest->second.first) oldest = it;
    }
    cache.cached.erase(oldest);
  }
  // The cache gets a copy because the bytes themselves are moved out to the caller next.
  cache.cached[key] = {seconds, *png};
  return std::move(*png);
}

std::expected<Png, std::string> preview(const std::optional<fs::path>& folder, std::string_view path) {
  auto resolved = within(folder, path);
  if (!resolved) return std::unexpected(resolved.error());
  if (kind_of(*resolved) == Kind::Video) return std::unexpected(std::string("a recording is previewed in the player"));
  auto loaded = load(*resolved);
  if (!loaded) return std::unexpected(loaded.error());
  auto fitted = fit(*loaded, PREVIEW_BOX);
  if (!fitted) return std::unexpected(fitted.error());
  auto png = capture::to_png(*fitted);
  if (!png) return std::unexpected("could not encode a preview: " + png.error());
  return std::move(*png);
}

std::expected<std::pair<capture::Frame, std::string>, std::string> decode_for_open(
    const std::optional<fs::path>& folder, std::string_view path) {
  auto resolved = within(folder, path);
  if (!resolved) return std::unexpected(resolved.error());
  // Has to come before load, whose decoder would accept a GIF and give its first frame.
  if (kind_of(*resolved) == Kind::Gif) return std::unexpected(std::string("A GIF doesn’t open in the editor."));
  auto loaded = load(*resolved);
  if (!loaded) return std::unexpected(loaded.error());
  return std::pair{std::move(*loaded), diag::lossy_utf8(resolved->string())};
}

}  // namespace history
