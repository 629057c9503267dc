/*
 * Carries one GIF export from request to finished file and ties it to the application. The make
 * that takes a name resolves the recording and calls the make that takes Services, which cuts and
 * checks the part, encodes into a work file, moves that to its final name and only then announces
 * it. standard_services supplies the callbacks for that path, while plan borrows its frame reader
 * alone. Nothing is kept between calls.
 */
#include "video/gif_export.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "capture/output.hpp"
#include "diag/diag.hpp"
#include "util/never_over.hpp"
#include "video/folder_words.hpp"
#include "video/poster.hpp"
#include "video/working.hpp"
#include "webshell/windows.hpp"

namespace gif {

nlohmann::ordered_json to_json(const GifMade& made) {
  nlohmann::ordered_json j;
  j["path"] = made.path;
  j["name"] = made.name;
  j["bytes"] = made.bytes;
  j["folder"] = made.folder;
  return j;
}

// Only the last extension is dropped, so "clip.v2.mp4" gives "clip.v2.gif".
std::string gif_name(const std::filesystem::path& recording) {
  const std::string stem = diag::lossy_utf8(recording.filename().stem().string());
  return (stem.empty() ? std::string("Kinbolt") : stem) + ".gif";
}

std::expected<GifMade, std::string> make(const Video& video, double start, double end, std::uint32_t width,
                                         std::uint32_t fps, const Services& services) {
  auto part = part_of(start, end, video.seconds);
  if (!part) return std::unexpected(part.error());
  // The limit applies to the part after part_of has cut it to the video: 0 to 100 s of a 20 s
  // recording counts as 20 s and passes.
  if (auto refused = refusal(width, fps, part->seconds)) return std::unexpected(*refused);
  const Canvas size = canvas(width, video.width, video.height);

  auto folder = services.capture_dir();
  if (!folder) {
    diag::log(fmt::format("no captures folder for the GIF: {}", folder.error()));
    return std::unexpected(std::string(COULD_NOT_SAVE));
  }
  const std::filesystem::path target = *folder / gif_name(video.path);
  // It sits in the target's folder, so placing it is normally a rename and not a copy across file
  // systems.
  const std::filesystem::path work_file = services.partial_beside(target);
  const auto began = std::chrono::steady_clock::now();

  // The lambda borrows locals by reference, so the work has to end before work_on returns. The
  // value handed back is encode's byte count.
  auto bytes = services.work_on(video.path, "video-gif", "make a GIF", [&](record::clip::Work& work) {
    return encode(services.frames, video.path, work_file, part->start, part->end, size.width, size.height, fps, work);
  });
  // With an error code, remove reports failure without throwing, so clean-up can't displace the
  // message returned below.
  std::error_code ignored;
  if (!bytes) {
    std::filesystem::remove(work_file, ignored);
    return std::unexpected(bytes.error());
  }

  auto placed = services.place_new(work_file, target);
  if (!placed) {
    std::filesystem::remove(work_file, ignored);
    // Unlike the error from work_on, this one isn't worded for the user: it goes to the log and a
    // fixed sentence goes back.
    diag::log(fmt::format("the GIF could not be put in place: {}", placed.error()));
    return std::unexpected(std::string(COULD_NOT_SAVE));
  }

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  // Whole kilobytes, rounded down: 1,535 bytes are logged as 1 KB.
  diag::log(fmt::format("made a GIF: {:.1f} s at {} x {}, {} a second, {} KB in {} ms", part->seconds, size.width,
                        size.height, fps, *bytes / 1024, ms.count()));
  // This callback and folder_words may be left empty; the others are called unchecked, and calling
  // an empty std::function throws. It runs after the move, so listeners can find the file in
  // place.
  if (services.history_changed) services.history_changed();

  // Path and name come from placed, not target, because a taken name leads to a numbered one.
  return GifMade{diag::lossy_utf8(placed->string()), diag::lossy_utf8(placed->filename().string()), *bytes,
                 services.folder_words ? services.folder_words(*placed) : std::string()};
}

Services standard_services() {
  Services s;
  s.frames = [](const std::filesystem::path& video, double start, std::uint32_t fps, std::uint32_t count,
                std::uint32_t width, std::uint32_t height, record::clip::Work& work,
                const FrameSink& sink) -> std::expected<void, record::clip::WorkError> {
    // poster::frames reports failure as a filled optional, the sink as an expected without a
    // value, so errors are translated once on the way in and once on the way out.
    auto failed = poster::frames(video, poster::FrameTimes{start, fps, count}, width, height, work,
                                 [&sink](std::span<const std::uint8_t> rgba) -> std::optional<record::clip::WorkError> {
                                   auto taken = sink(rgba);
                                   if (!taken) return taken.error();
                                   return std::nullopt;
                                 });
    if (failed) return std::unexpected(*failed);
    return {};
  };
  s.work_on = [](const std::filesystem::path& video, std::string_view event, std::string_view label,
                 const JobWork& work) { return video::work_on<std::uint64_t>(video, event, label, work); };
  s.partial_beside = [](const std::filesystem::path& target) { return video::partial_beside(target); };
  s.capture_dir = []() -> std::expected<std::filesystem::path, std::string> {
    auto folder = output::capture_dir();
    if (!folder) return std::unexpected(folder.error().chain());
    return *folder;
  };
  s.place_new = [](const std::filesystem::path& source,
                   const std::filesystem::path& target) -> std::expected<std::filesystem::path, std::string> {
    auto placed = never_over::move_to_first_free(
        source, never_over::names(target.parent_path(), diag::lossy_utf8(target.filename().string()),
                                  never_over::parenthesised_rule));
    if (!placed) return std::unexpected(placed.error().text);
    return *placed;
  };
  s.folder_words = [](const std::filesystem::path& p) { return player::folder_words(p); };
  s.history_changed = [] { webshell::windows::emit_to("history", "history-changed", nullptr); };
  return s;
}

std::expected<GifMade, std::string> make(std::string_view name, std::uint32_t width, std::uint32_t fps, double start,
                                         double end) {
  auto source = video::recording(name);
  if (!source) return std::unexpected(source.error());
  return make(Video{source->path, source->seconds, source->width, source->height, source->sound}, start, end, width,
              fps, standard_services());
}

std::expected<GifPlan, std::string> plan(std::string_view name, std::uint32_t width, std::uint32_t fps, double start,
                                         double end) {
  auto source = video::recording(name);
  if (!source) return std::unexpected(source.error());
  // Only the reader is needed, as an estimate writes no file and doesn't run as the video's job.
  // The temporary Services lives until plan returns, which keeps the reference to its reader
  // valid.
  return plan(Video{source->path, source->seconds, source->width, source->height, source->sound}, start, end, width,
              fps, standard_services().frames,
              [](const record::clip::WorkError& e) { return video::work_failed("estimate a GIF's size", e); });
}

}  // namespace gif
