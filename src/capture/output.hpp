// Turning a picture into a file: the captures folder, file names from the user's template,
// halving HiDPI pictures, PNG/JPEG encoding, and publishing without ever overwriting a file or
// leaving a half-written one under a visible name. Also the clipboard and drag files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/frame.hpp"
#include "util/time_text.hpp"
#include "util/unique_fd.hpp"

namespace output {

enum class Format { Png, Jpeg };

// The settings saving reads; loaded afresh for every save.
struct SaveSettings {
  std::string save_folder;  // empty: the default captures folder
  Format format = Format::Png;
  std::uint8_t jpeg_quality = 90;
  std::string filename_template = "Kinbolt {date} {time}";
  bool retina_downscale = false;
};

// Reads the image and folder settings from the settings document.
SaveSettings load_save_settings();

// A failure with its context sentence (what the user sees) and the system's cause.
struct Error {
  std::string message;
  std::string cause;
  // The sentence with its chain of causes, for the log.
  std::string chain() const { return cause.empty() ? message : message + ": " + cause; }
};

// "png" or "jpg".
std::string_view extension(Format format);

// The account's home folder ($HOME, which sandboxes keep).
std::optional<std::filesystem::path> real_home();

// The XDG pictures folder (user-dirs.dirs), else $HOME/Pictures.
std::optional<std::filesystem::path> pictures_dir();

// Stands in when the configured folder cannot be examined: the folder found again through
// its bookmark. Set by the captures-folder bookmark module at start-up.
void set_bookmark_activator(std::function<std::optional<std::filesystem::path>()> activate);

// The captures folder from the setting, created with its parents.
std::expected<std::filesystem::path, Error> capture_dir(const std::string& save_folder);
std::expected<std::filesystem::path, Error> capture_dir();

// The file stem from the template: {date}, {time}, {width}, {height} and {random} filled in,
// characters other systems refuse replaced, reserved device names escaped.
std::string render_filename(std::string_view tmpl, std::uint32_t width, std::uint32_t height);
std::string render_filename_at(std::string_view tmpl, std::uint32_t width, std::uint32_t height,
                               time_text::Clock::time_point when);

// The stem shortened so that folder, slash, stem, " (1000)", dot and extension stay within
// 259 bytes and the name within 255. Lengths are UTF-8 bytes (Linux limits names in bytes).
std::string fit_stem(std::size_t folder_bytes, std::string_view stem, std::string_view ext);

struct Scratch {
  UniqueFd fd;
  std::filesystem::path path;
};
// A new hidden work file ".kinbolt-partial-{uuid}.{ext}" in the folder.
std::expected<Scratch, Error> create_scratch(const std::filesystem::path& folder, std::string_view ext);

// Whether a file can be created in the folder (logs why not).
bool can_save_to(const std::filesystem::path& folder);

enum class Downscale { Off, On };
// Whether `maybe_downscale` makes a smaller picture of this frame.
bool downscales(const capture::Frame& frame, Downscale on);
// With On and a display scale above 1: the picture at point size (Lanczos3), scale 1.
capture::Frame maybe_downscale(const capture::Frame& frame, Downscale on);

std::expected<std::vector<std::uint8_t>, std::string> encode(const capture::Frame& frame, Format format,
                                                             std::uint8_t quality);

// Saves a delivered picture in the captures folder; gives the published path.
std::expected<std::filesystem::path, Error> to_disk(const capture::Frame& frame);
std::expected<std::filesystem::path, Error> to_disk(const capture::Frame& frame, const SaveSettings& settings);
// Whether the saved file is the frame's own PNG (`capture::to_png`): PNG, and not downscaled.
bool saves_as_png_of(const capture::Frame& frame, const SaveSettings& settings);
// The same, with the frame's PNG already made (`capture::to_png`): used as the file when the
// file is that PNG, so a capture is encoded once for the clipboard and the file.
std::expected<std::filesystem::path, Error> to_disk(const capture::Frame& frame, const SaveSettings& settings,
                                                    const std::vector<std::uint8_t>* png);

// Whether a picture from this display is saved as its PNG file: PNG, and not downscaled.
bool saves_as_png(const capture::DisplayInfo& display, const SaveSettings& settings);
// Saves a picture's PNG file, made elsewhere, in the captures folder as `to_disk` names it.
std::expected<std::filesystem::path, Error> png_to_disk(std::uint32_t width, std::uint32_t height,
                                                        const SaveSettings& settings, const std::vector<std::uint8_t>& png);

// Publishes encoded bytes in `folder` under stem.ext or "stem (n).ext" (n = 2 … 1000).
std::expected<std::filesystem::path, Error> publish_bytes(const std::filesystem::path& folder, const std::string& stem,
                                                          std::string_view ext, const std::vector<std::uint8_t>& bytes);

// ---------------------------------------------------------------- clipboard
// A PNG's bytes shared, not copied, between the clipboard that offers them and whoever else reads
// them (the file being written).
using SharedPng = std::shared_ptr<const std::vector<std::uint8_t>>;

// The platform's clipboard: offers PNG bytes, or raw pixels in whatever forms it can.
class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  virtual std::expected<void, std::string> write_png(SharedPng png) = 0;
  virtual std::expected<void, std::string> write_pixels(const capture::Frame& frame) = 0;
  // Plain text (UTF-8).
  virtual std::expected<void, std::string> write_text(const std::string& text) {
    (void)text;
    return std::unexpected(std::string("this clipboard cannot take text"));
  }
};

// Set once at start-up (the GTK clipboard in the application).
void set_clipboard_writer(std::shared_ptr<ClipboardWriter> writer);

// Serialises picture writes to the clipboard and counts the ones that succeeded.
struct Clipboard {
  std::mutex mutex;
  std::uint64_t generation = 0;
};
inline Clipboard CLIPBOARD;

// Reads the generation (under the lock) for a copy that will be made later.
std::uint64_t clipboard_generation();

std::expected<void, std::string> to_clipboard(const capture::Frame& frame);
// The same with the frame's PNG already made (`capture::to_png`).
std::expected<void, std::string> to_clipboard(const capture::Frame& frame, SharedPng png);
enum class Written { Skipped, Written };
// Writes only when nothing was copied since `generation` was read.
std::expected<Written, std::string> to_clipboard_unless_newer(const capture::Frame& frame, std::uint64_t generation);
// The same with the frame's PNG already made (`capture::to_png`).
std::expected<Written, std::string> to_clipboard_unless_newer(const capture::Frame& frame, std::uint64_t generation,
                                                              std::vector<std::uint8_t> png);
// A picture given as its PNG file: its pixels are made, by `pixels`, only for a clipboard that
// refuses the PNG.
using PixelsOf = std::function<std::expected<capture::Frame, std::string>()>;
std::expected<Written, std::string> png_to_clipboard_unless_newer(std::vector<std::uint8_t> png, const PixelsOf& pixels,
                                                                  std::uint64_t generation);
// Puts plain text on the clipboard (a write like a picture's: it counts and supersedes them).
std::expected<void, std::string> text_to_clipboard(const std::string& text);
// Puts a share link on the clipboard without counting it as a picture write.
std::expected<void, std::string> link_to_clipboard(const std::string& link);
// The write itself; only called under CLIPBOARD's lock.
std::expected<void, std::string> write_clipboard(const capture::Frame& frame);

// ---------------------------------------------------------------- drag files
// The per-user drags folder: $XDG_RUNTIME_DIR/kinbolt/drags, else the cache folder's drags.
std::optional<std::filesystem::path> drags_dir();

// Writes the picture as a file named like a saved capture, in a fresh subfolder of the drags
// folder; gives its path.
std::expected<std::filesystem::path, std::string> drag_file(const capture::Frame& frame);
std::expected<std::filesystem::path, std::string> drag_file(const capture::Frame& frame, const SaveSettings& settings);

// The canonical form of a path, or the path itself when that fails.
std::filesystem::path resolved(const std::filesystem::path& path);

// Whether the path lies inside the drags folder (as built, or in its canonical form).
bool is_drag_file(const std::filesystem::path& path);

// Deletes the drags folder and everything in it, never following a link; errors ignored.
void clear_drag_files();

}  // namespace output
