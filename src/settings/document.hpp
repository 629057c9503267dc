// The settings document: six sections of user choices, its strict readers and its writers.
//
// Reading is lenient about keys and strict about values: an absent key takes its default and an
// unknown key is skipped, while a wrong type, a number out of range, null or an unknown
// enumeration value refuses the whole document with one message. `Settings{}` is the default
// document; every reader of the settings gets a fresh copy from `settings::load` (store.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/storage_config.hpp"

namespace settings {

enum class AfterCapture : std::uint8_t { Preview, Edit, Nothing };
enum class AfterRecording : std::uint8_t { Player, Bar, Nothing };
enum class ImageFormat : std::uint8_t { Png, Jpeg };
enum class CoverStyle : std::uint8_t { Blur, Pixelate, Redact };

// The JSON value of each enumeration ("preview", "jpeg", "redact", …).
std::string_view value_name(AfterCapture v);
std::string_view value_name(AfterRecording v);
std::string_view value_name(ImageFormat v);
std::string_view value_name(CoverStyle v);

struct General {
  AfterCapture after_capture = AfterCapture::Preview;
  std::string save_folder;  // blank: the default captures folder; "~/" leads to the home folder
  bool launch_at_login = false;
  bool play_sound = true;
  bool show_cursor = false;
  bool record_cursor = true;
  bool record_system_audio = true;
  std::uint32_t capture_delay_seconds = 5;
  bool record_microphone = false;
  std::string microphone_device;  // "": the system's default input
  bool reduce_microphone_noise = false;
  AfterRecording after_recording = AfterRecording::Player;
  std::uint32_t record_countdown_seconds = 3;
  bool record_clicks = false;
  bool upload_recordings = false;
  bool help_improve = false;

  bool operator==(const General&) const = default;
};

struct Image {
  ImageFormat format = ImageFormat::Png;
  std::uint8_t jpeg_quality = 90;
  std::string filename_template = "Kinbolt {date} {time}";
  bool retina_downscale = false;
  std::uint8_t default_stroke_width = 6;
  CoverStyle cover_style = CoverStyle::Redact;
  std::vector<std::string> recent_inks;  // as stored; read them through `inks`
  bool private_on_open = false;
  bool search_words = true;

  // The recent inks in normal form: valid codes only, upper-cased, each once, at most 6.
  std::vector<std::string> inks() const;
  // Puts an ink code at the front of the list (normalising the list). False, and no change,
  // when `text` is not an ink code.
  bool note_ink(std::string_view text);

  bool operator==(const Image&) const = default;
};

inline constexpr std::size_t MAX_RECENT_INKS = 6;

// An ink code ("#" and six hexadecimal digits) in normal form, with the digits upper-cased;
// none for anything else (other lengths, no "#", shorthand, names, surrounding blanks).
std::optional<std::string> ink_code(std::string_view text);

struct Hotkeys {
  std::string capture_area = "CmdOrCtrl+Shift+2";
  std::string record_area = "CmdOrCtrl+Shift+1";
  std::string capture_fullscreen = "CmdOrCtrl+Shift+7";
  std::string capture_delayed = "CmdOrCtrl+Shift+8";
  std::string capture_previous = "CmdOrCtrl+Shift+9";
  std::string capture_text = "CmdOrCtrl+Shift+0";

  bool operator==(const Hotkeys&) const = default;
};

struct Updates {
  bool check_automatically = true;
  bool install_automatically = false;

  bool operator==(const Updates&) const = default;
};

struct Settings {
  General general;
  Image image;
  Hotkeys hotkeys;
  StorageConfig storage;                  // the group in use
  std::vector<StorageConfig> remembered;  // groups of other providers kept for later
  Updates updates;

  bool operator==(const Settings&) const = default;
};

// Reads a document from JSON text (leading byte-order marks already removed). A refusal
// carries one message ending in " at line {line} column {column}": lines and columns count
// from 1, columns count characters (code points, not bytes), and the position names the last
// character the reader had taken when it found the fault — the last character of a refused
// value, the opening bracket of an array or object in the wrong place, the closing brace of an
// object that lacks a key, the closing quote of a repeated key, the offending character of a
// syntax error. An empty text is refused at line 1 column 0, a text that is not UTF-8 whole.
std::expected<Settings, std::string> read_text(std::string_view text);

// Reads a document from an already parsed JSON value, by the same rules; the message has no
// position, and object keys are visited in ascending byte order.
std::expected<Settings, std::string> read_value(const nlohmann::json& value);

// Single values read by the value reader's rules, for command arguments.
std::expected<CoverStyle, std::string> read_cover_style(const nlohmann::json& value);
std::expected<Provider, std::string> read_provider(const nlohmann::json& value);
std::expected<StorageConfig, std::string> read_storage_config(const nlohmann::json& value);

// The file form: two-space indent, keys in table order, every key written, no final line
// feed. Fails only for a string that is not valid UTF-8 (it could never be read back).
std::expected<std::string, std::string> write_file_text(const Settings& settings);

// The same keys in the same order without white space, for command results.
std::expected<std::string, std::string> write_compact(const Settings& settings);

// The document as a JSON value that keeps the key order (for embedding in command results).
nlohmann::ordered_json to_json(const Settings& settings);
nlohmann::ordered_json to_json(const StorageConfig& storage);

}  // namespace settings
