#include "video/gif_export.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "shell/diag.hpp"

namespace gif {

nlohmann::ordered_json to_json(const GifMade& made) {
  nlohmann::ordered_json j;
  j["path"] = made.path;
  j["name"] = made.name;
  j["bytes"] = made.bytes;
  j["folder"] = made.folder;
  return j;
}

std::string gif_name(const std::filesystem::path& recording) {
  const std::string stem = diag::lossy_utf8(recording.filename().stem().string());
  return (stem.empty() ? std::string("Kinbolt") : stem) + ".gif";
}

std::expected<GifMade, std::string> make(const Video& video, double start, double end, std::uint32_t width,
                                         std::uint32_t fps, const Services& services) {
  auto part = part_of(start, end, video.seconds);
  if (!part) return std::unexpected(part.error());
  if (auto refused = refusal(width, fps, part->seconds)) return std::unexpected(*refused);
  const Canvas size = canvas(width, video.width, video.height);

  auto folder = services.capture_dir();
  if (!folder) {
    diag::log(fmt::format("no captures folder for the GIF: {}", folder.error()));
    return std::unexpected(std::string(COULD_NOT_SAVE));
  }
  const std::filesystem::path target = *folder / gif_name(video.path);
  const std::filesystem::path work_file = services.partial_beside(target);
  const auto began = std::chrono::steady_clock::now();

  auto bytes = services.work_on(video.path, "video-gif", "make a GIF", [&](record::clip::Work& work) {
    return encode(services.frames, video.path, work_file, part->start, part->end, size.width, size.height, fps, work);
  });
  std::error_code ignored;
  if (!bytes) {
    std::filesystem::remove(work_file, ignored);
    return std::unexpected(bytes.error());
  }

  auto placed = services.place_new(work_file, target);
  if (!placed) {
    std::filesystem::remove(work_file, ignored);
    diag::log(fmt::format("the GIF could not be put in place: {}", placed.error()));
    return std::unexpected(std::string(COULD_NOT_SAVE));
  }

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  diag::log(fmt::format("made a GIF: {:.1f} s at {} x {}, {} a second, {} KB in {} ms", part->seconds, size.width,
                        size.height, fps, *bytes / 1024, ms.count()));
  if (services.history_changed) services.history_changed();

  return GifMade{diag::lossy_utf8(placed->string()), diag::lossy_utf8(placed->filename().string()), *bytes,
                 services.folder_words ? services.folder_words(*placed) : std::string()};
}

}  // namespace gif
