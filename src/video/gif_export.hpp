// Turning a part of a recording into an animated GIF in the captures folder: the part is checked
// against the GIF limits, encoded as the video's one job into a hidden work file beside its final
// name, and moved into place without replacing any file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "video/gif_plan.hpp"

namespace gif {

// The answer of the export command.
struct GifMade {
  std::string path;
  std::string name;
  std::uint64_t bytes = 0;
  std::string folder;
};
nlohmann::ordered_json to_json(const GifMade& made);

// The work the export runs as the video's job.
using JobWork = std::function<std::expected<std::uint64_t, record::clip::WorkError>(record::clip::Work&)>;

// What the export stands on from the rest of the application.
struct Services {
  FrameReader frames;
  // Runs the work as the one job of that video, with progress events of that name; gives the
  // work's value, or the user's text for a busy video, a cancel or a failure.
  std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path& video, std::string_view event,
                                                          std::string_view label, const JobWork& work)>
      work_on;
  // The hidden work file beside a target.
  std::function<std::filesystem::path(const std::filesystem::path& target)> partial_beside;
  // The captures folder; the error with its chain of causes.
  std::function<std::expected<std::filesystem::path, std::string>()> capture_dir;
  // Moves a file to the target or, when that name is taken, to the next numbered name.
  std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path& source,
                                                                  const std::filesystem::path& target)>
      place_new;
  // The last two names of a file's folder, for display.
  std::function<std::string(const std::filesystem::path&)> folder_words;
  // Tells the history window that the library changed.
  std::function<void()> history_changed;
};

inline constexpr const char* COULD_NOT_SAVE = "Couldn\u2019t save the GIF in the captures folder.";

// The GIF's file name for a recording: its stem followed by ".gif", "Kinbolt.gif" without a stem.
std::string gif_name(const std::filesystem::path& recording);

// Makes the GIF of [start, end] of the recording; the error is the text the user sees.
std::expected<GifMade, std::string> make(const Video& video, double start, double end, std::uint32_t width,
                                         std::uint32_t fps, const Services& services);

// What the application's own parts provide: frames from the poster reader, the video job
// registry, the captures folder, placing without replacing, the history window's event.
Services standard_services();

// The commands' bodies: the video named by a page is resolved in the captures folder first.
std::expected<GifMade, std::string> make(std::string_view name, std::uint32_t width, std::uint32_t fps, double start,
                                         double end);
std::expected<GifPlan, std::string> plan(std::string_view name, std::uint32_t width, std::uint32_t fps, double start,
                                         double end);

}  // namespace gif
