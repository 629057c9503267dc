// The user's own backdrops, kept for the editor page: the list `backdrops.json` and the folder
// `backdrops` of picture files, both in the configuration folder. Every entry is checked and
// normalised when it is saved and again when it is read back, so a file edited by hand never
// puts more than six entries, a malformed colour or a picture from outside the folder into the
// editor. No state lives in memory: every call reads the store from disk afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace backdrops {

inline constexpr std::size_t MAX_KEPT = 6;
inline constexpr std::uint64_t MAX_PICTURE_BYTES = 16ull << 20;
inline constexpr std::size_t MAX_THUMB_BYTES = 65'536;
inline constexpr std::size_t MAX_NAME_CHARS = 255;
inline constexpr std::string_view THUMB_PREFIX = "data:image/jpeg;base64,";

struct Color {
  std::string color;
  bool operator==(const Color&) const = default;
};
struct Gradient {
  std::string from;
  std::string to;
  std::uint8_t dir = 0;  // 0 down, 1 right, 2 down and right, 3 up and right
  bool operator==(const Gradient&) const = default;
};
struct Picture {
  std::string picture;  // the picture id
  std::string name;
  std::string thumb;  // a JPEG data URL
  bool operator==(const Picture&) const = default;
};
// One kept backdrop.
using Saved = std::variant<Color, Gradient, Picture>;

// Held by every writer of the list and of the picture folder.
inline std::mutex WRITING;

// An entry read from JSON: an object tagged by `kind` (other keys ignored), or an array of the
// kind followed by the variant's fields in order. Gives the reader's error otherwise.
std::expected<Saved, std::string> from_json(const nlohmann::json& value);
// The entry as the file keeps it (keys in name order).
nlohmann::json to_file_json(const Saved& saved);
// The entry as a command answers it (`kind` first, then the fields in their order).
nlohmann::ordered_json to_answer_json(const Saved& saved);
nlohmann::ordered_json to_answer_json(const std::vector<Saved>& list);

// A colour "#" and six hexadecimal digits, upper-cased; none for anything else.
std::optional<std::string> hex(std::string_view text);
// A picture's name without control characters, at most 255 characters, trimmed; "Picture"
// when nothing is left.
std::string name_of(std::string_view text);
// Exactly 32 characters of 0-9 and a-f.
bool picture_id(std::string_view text);
std::filesystem::path picture_file(const std::filesystem::path& config, std::string_view id);
// The entry validated and normalised, or the text telling the page why not.
std::expected<Saved, std::string> checked(const Saved& saved);

// The configuration folder, or why it cannot be found.
std::expected<std::filesystem::path, std::string> home();

// The kept list; bad entries are dropped and an unreadable file is set aside. Never fails.
std::vector<Saved> load_from(const std::filesystem::path& config);
// Replaces the list; gives it as stored.
std::expected<std::vector<Saved>, std::string> save_to(const std::filesystem::path& config,
                                                       const std::vector<nlohmann::json>& items);
// The kept picture's bytes.
std::expected<std::string, std::string> get_picture(const std::filesystem::path& config, std::string_view id);
// Keeps a new picture (JPEG bytes); gives its id. It belongs to the list once a save names it.
std::expected<std::string, std::string> put_picture(const std::filesystem::path& config, std::string_view bytes);
// Deletes the kept pictures the list does not name.
void sweep(const std::filesystem::path& config, const std::vector<Saved>& list);

}  // namespace backdrops
