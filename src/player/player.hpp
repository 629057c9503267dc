// The player window: the one window in which a saved recording is watched and worked on. The
// core remembers which file it shows, which files its page may stream, and opens it on a file
// (reusing the window when it is open).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "player/stream.hpp"

namespace player {

inline constexpr std::string_view WINDOW_LABEL = "player";
inline constexpr int WIDTH_PT = 960, HEIGHT_PT = 640;
inline constexpr int MIN_WIDTH_PT = 640, MIN_HEIGHT_PT = 440;

// The file the player shows, as its page receives it.
struct PlayerFile {
  std::string path;
  std::string name;         // "" when the path has no last component
  std::uint64_t bytes = 0;  // 0 when the size cannot be read
  std::string folder;       // folder words, for the "Saved to" line
};
PlayerFile describe(const std::filesystem::path& path);
// {path, name, bytes, folder, src}: `src` is the address the page's video element streams
// the file from, under a token of its own (empty while the lane is not running).
nlohmann::ordered_json to_json(const PlayerFile& file, std::string_view src);

// Shared state (registered at start-up). The paths the page may stream: a path once opened
// stays servable until the process ends.
struct Served {
  std::mutex mutex;
  std::set<std::string, std::less<>> paths;
  void add(std::string path);
  bool has(std::string_view path);
};
// The file the player window shows; empty while there is no window.
struct Playing {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
  std::optional<std::filesystem::path> get();
  void set(std::optional<std::filesystem::path> path);
};
// The stream tokens given to the player page.
struct Tokens : Streams {};

// Registers the shared state and the stream's route on the loopback lane. Once, at start-up.
void install();

// Main thread. Opens the player on a recording, or points the open player at it.
std::expected<void, std::string> open(const std::filesystem::path& path);

// The file shown, described afresh; none without one.
std::optional<PlayerFile> player_file();
// Whether the player shows that video (compared by video identity).
bool showing(const std::filesystem::path& path);
// Whether the file shown is still a regular file (links followed).
bool there();

// The page's stream address of a path, under a new token.
std::string stream_url(std::string_view path);

// Main thread, after a recording was saved and the settings ask for the player: opens it, then
// runs `opened` (which dismisses the recorder bar's result); a failure is logged and the bar
// keeps its result.
void after_saved(const std::filesystem::path& path, const std::function<void()>& opened);

}  // namespace player
