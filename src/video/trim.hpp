// Trimming a saved recording: the part [start, end] goes to "{base} (trimmed).mp4" beside it,
// made as the one job of that video (progress on `video-trim`, cancel with `video_work_cancel`),
// and put in place without replacing anything. The source is only read; at most, when asked
// and safe, it goes to the Trash once the copy is in place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace trim {

struct Trimmed {
  std::string path;
  std::string name;
  std::uint64_t bytes = 0;
  std::string folder;
  bool replaced = false;
  bool linked = false;
};
nlohmann::ordered_json to_json(const Trimmed& trimmed);

inline constexpr double SHORTEST_S = 0.49;
inline constexpr double NOTHING_CUT_S = 0.01;

// The base of the trimmed copy's name from the source's stem: "Demo (trimmed) (3)" and
// "Demo (trimmed)" give "Demo"; anything else is kept whole.
std::string base_name(std::string_view stem);

// What a trim reads and does in the rest of the application.
struct Neighbours {
  std::function<std::optional<std::filesystem::path>()> captures_folder;
  std::function<bool(const std::filesystem::path&)> uploading;  // an upload of it is uploading now
  std::function<bool(const std::filesystem::path&)> linked;     // it has a share link
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> to_trash;
  std::function<void()> library_changed;  // tells the history window
};
// The application's own.
Neighbours neighbours();

std::expected<Trimmed, std::string> trim(std::string_view path, double start, double end, bool replace);
std::expected<Trimmed, std::string> trim(const Neighbours& with, std::string_view path, double start, double end,
                                         bool replace);

}  // namespace trim
