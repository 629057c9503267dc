/*
 * Answers what the history window asks about captures, keeping each answer with the stamp it was
 * read under. A lookup holds the lock just long enough to compare stamps; on a miss the file is
 * read with the lock released, then the lock is taken again to store the result. A slow file thus
 * holds up no other lookup, and two threads that miss together both read it.
 */
#include "library/sizes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "library/picture.hpp"
#include "library/video_facts.hpp"
#include "util/unique_fd.hpp"

namespace history {

nlohmann::ordered_json to_json(const Size& size) {
  nlohmann::ordered_json j;
  j["width"] = size.width;
  j["height"] = size.height;
  j["duration"] = size.duration ? nlohmann::ordered_json(*size.duration) : nlohmann::ordered_json(nullptr);
  return j;
}

Size read_size(const Listed& capture) {
  Size size;
  if (capture.kind == Kind::Video) {
    UniqueFd fd(::open(capture.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0) return size;
    auto length = movie_length(fd.get(), static_cast<std::uint64_t>(st.st_size));
    if (!length) return size;
    auto [duration, timescale] = *length;
    // The nearest second, halves up, without overflowing the sum.
    std::uint64_t ts = timescale;
    // Relies on movie_length refusing a zero timescale. At timescale 1000, a duration of 2500
    // gives 2 + (500 + 500) / 1000 = 3, and 2499 gives 2 + 999 / 1000 = 2.
    size.duration = duration / ts + (duration % ts + ts / 2) / ts;
    return size;
  }
  if (auto d = header_dimensions(capture.path)) {
    size.width = d->width;
    size.height = d->height;
  }
  return size;
}

std::optional<Size> Sizes::lookup(const Listed& capture) {
  // Answering here, before the lock, also keeps read from opening or caching such a capture, since
  // read asks lookup first.
  if (!capture.local) return Size{};
  std::lock_guard lock(mutex);
  auto it = known.find(capture.path);
  if (it != known.end() && it->second.first == capture.stamp) return it->second.second;
  return std::nullopt;
}

Size Sizes::read(const Listed& capture) {
  if (auto hit = lookup(capture)) return *hit;
  Size size = read_size(capture);
  std::lock_guard lock(mutex);
  // The stamp is the listing's, not one taken now, so a file changed since it was listed is read
  // again once a later listing brings its new stamp.
  known[capture.path] = {capture.stamp, size};
  return size;
}

void Sizes::prune(const std::set<std::string>& paths) {
  std::lock_guard lock(mutex);
  std::erase_if(known, [&](const auto& entry) { return !paths.contains(entry.first); });
}

std::map<std::string, Size> sizes_of(Sizes& sizes, const std::vector<Listed>& listed,
                                     const std::vector<std::string>& paths) {
  std::set<std::string> wanted(paths.begin(), paths.end());
  std::map<std::string, Size> out;
  for (const auto& capture : listed) {
    if (wanted.contains(capture.path)) out[capture.path] = sizes.read(capture);
  }
  return out;
}

}  // namespace history
