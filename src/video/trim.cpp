/*
 * Checks the asked range against the recording's real length, has the part written to a work file,
 * moves that to a free final name, and only then considers the original. That order matters: until
 * the move has succeeded the original stays where it is, and a failed job or move removes the work
 * file and returns text for the user. After the move, a refused Trash or an unreadable size no
 * longer fails the trim; it only shows in the log or in a field of the result. Questions about
 * folder, uploads, links, Trash and history go through Neighbours, so a caller can supply its own
 * answers.
 */
#include "video/trim.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <system_error>

#include "library/paths.hpp"
#include "platform/trash.hpp"
#include "diag/diag.hpp"
#include "util/never_over.hpp"
#include "video/folder_words.hpp"
#include "video/trim_engine.hpp"
#include "video/working.hpp"
#include "webshell/windows.hpp"

namespace trim {
namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const Trimmed& t) {
  nlohmann::ordered_json j;
  j["path"] = t.path;
  j["name"] = t.name;
  j["bytes"] = t.bytes;
  j["folder"] = t.folder;
  j["replaced"] = t.replaced;
  j["linked"] = t.linked;
  return j;
}

// Tries the numbered form first, then the plain suffix. For "Demo (trimmed) (3)" open is 14,
// digits is "3" and the 10 characters before open are the suffix, so the first 4 are returned. One
// suffix is removed per call.
std::string base_name(std::string_view stem) {
  constexpr std::string_view TRIMMED = " (trimmed)";
  if (stem.ends_with(")")) {
    auto open = stem.rfind(" (");
    if (open != std::string_view::npos) {
      auto digits = stem.substr(open + 2, stem.size() - open - 3);
      bool numbered = !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
      // The size test must come first because the subtraction is unsigned: in "Demo (2)" open is
      // 4, and 4 - 10 would wrap to a huge position, for which substr throws.
      if (numbered && open >= TRIMMED.size() && stem.substr(open - TRIMMED.size(), TRIMMED.size()) == TRIMMED)
        return std::string(stem.substr(0, open - TRIMMED.size()));
    }
  }
  if (stem.ends_with(TRIMMED)) return std::string(stem.substr(0, stem.size() - TRIMMED.size()));
  return std::string(stem);
}

Neighbours neighbours() {
  Neighbours n;
  n.captures_folder = [] { return history::root(); };
  // Recordings are not uploaded yet, and no share links are remembered yet.
  n.uploading = [](const fs::path&) { return false; };
  n.linked = [](const fs::path&) { return false; };
  n.to_trash = [](const fs::path& p) -> std::expected<void, std::string> {
    auto moved = platform::move_to_trash(p);
    if (!moved) return std::unexpected("Couldn’t move it to the Trash: " + moved.error());
    return {};
  };
  n.library_changed = [] { webshell::windows::emit_to("history", "history-changed", nullptr); };
  return n;
}

std::expected<Trimmed, std::string> trim(std::string_view path, double start, double end, bool replace) {
  return trim(neighbours(), path, start, end, replace);
}

std::expected<Trimmed, std::string> trim(const Neighbours& with, std::string_view path, double start, double end,
                                         bool replace) {
  auto source = video::recording(with.captures_folder(), path);
  if (!source) return std::unexpected(source.error());
  if (with.uploading(source->path)) return std::unexpected("Trim is off while the video uploads.");

  double duration = source->seconds;
  double s = std::max(start, 0.0);
  double e = std::min(end, duration);
  // Tests the raw start and end, since clamping has already turned an infinite end into the
  // duration. NaN needs the test too, because every comparison with it is false.
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(duration) || e - s <= 0)
    return std::unexpected("Choose the part of the video to keep.");
  if (e - s < SHORTEST_S) return std::unexpected("Keep at least half a second of the video.");
  // Both ends must be nearly untouched for a refusal: of 10 s, 0.005 to 9.995 is refused, while 0
  // to 9.98 goes ahead.
  if (s < NOTHING_CUT_S && e > duration - NOTHING_CUT_S)
    return std::unexpected("Nothing was cut. Drag either end to choose what to keep.");

  auto stem = diag::lossy_utf8(source->path.stem().string());
  auto target_name = base_name(stem) + " (trimmed).mp4";
  auto folder = source->path.parent_path();
  auto work_file = video::partial_beside(folder / target_name);
  auto began = std::chrono::steady_clock::now();

  auto made = video::run_job(source->path, "video-trim", "trim a video", [&](video::Work& job) {
    return video::trim_engine::trim(source->path, work_file, job, s, e);
  });
  std::error_code ignored;
  if (!made) {
    fs::remove(work_file, ignored);
    return std::unexpected(made.error());
  }

  auto placed =
      never_over::move_to_first_free(work_file, never_over::names(folder, target_name, never_over::parenthesised_rule));
  if (!placed) {
    fs::remove(work_file, ignored);
    diag::log("the trimmed video could not be put in place: " + placed.error().text);
    return std::unexpected("Couldn’t save the trimmed video beside the original.");
  }

  Trimmed t;
  t.linked = with.linked(source->path);
  // Uploading is asked a second time because the job may have run for long and an upload could
  // have begun meanwhile.
  if (replace && !t.linked && !with.uploading(source->path)) {
    if (auto trashed = with.to_trash(source->path)) {
      t.replaced = true;
    } else {
      diag::log("the trimmed video's original stays: " + trashed.error());
    }
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  std::string fate = t.replaced ? "is in the Trash" : (replace && t.linked ? "stays, it has a share link" : "stays");
  diag::log(
      fmt::format("trimmed a video to {:.2f}..{:.2f} of {:.2f} s in {} ms; the original {}", s, e, duration, ms, fate));
  try {
    with.library_changed();
  } catch (...) {
    // the history window catches up on its next listing
  }
  t.path = diag::lossy_utf8(placed->string());
  t.name = diag::lossy_utf8(placed->filename().string());
  std::error_code unsized;
  t.bytes = fs::file_size(*placed, unsized);
  // On failure file_size returns the largest value of its type, which must not reach the page as a
  // size.
  if (unsized) t.bytes = 0;
  t.folder = player::folder_words(*placed);
  return t;
}

}  // namespace trim
