// The capture library as the application uses it: its shared state, the items the history
// window lists, the undoable delete with its timer, and the start-up sweep of held captures.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/links.hpp"
#include "library/listing.hpp"
#include "library/sizes.hpp"

namespace history {

inline constexpr std::string_view WINDOW_LABEL = "history";
inline constexpr auto TRASH_DELAY = std::chrono::seconds(65);

// Only the newest request to open a picture in the editor publishes it (shared with the
// editor's own picture opening).
struct LatestOnly {
  std::mutex mutex;
  std::uint64_t counter = 0;
  std::uint64_t take();
};

// What the library asks of the editor, the player and uploads; each part fills in its own
// member at start-up. Empty members answer "no".
struct Neighbours {
  std::function<std::optional<std::filesystem::path>()> editor_capture;  // the file the editor shows
  std::function<bool(const std::filesystem::path&)> player_showing;
  std::function<bool(const std::filesystem::path&)> uploading;
};
void set_neighbours(Neighbours neighbours);
Neighbours neighbours();

// Registers the library's shared state; once, at start-up.
void manage_state();

// The canonical file the editor window shows; none when no editor window is open.
std::optional<std::filesystem::path> editor_path();

// One item of the history window's list, keys in their documented order.
nlohmann::ordered_json describe(const Listed& capture, Sizes& sizes, const std::vector<links::Entry>& remembered,
                                const std::optional<std::filesystem::path>& in_editor);

// The history window's list, newest first; prunes the size cache to it.
std::expected<nlohmann::ordered_json, std::string> items();

// The whole delete of a page's path: the undo token, or the error text.
std::expected<std::string, std::string> trash_capture(std::string_view path);

// Undoes a delete by its token.
std::expected<void, std::string> untrash_capture(std::string_view token);

// Sends what earlier runs left held to the Trash, on a thread of its own.
void trash_leftovers();

// "~" for the home folder, "~/…" inside it, else the path as it is.
std::string folder_for_display(const std::filesystem::path& folder, const char* home);

}  // namespace history
