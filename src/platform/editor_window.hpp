// What the editor window needs of the desktop beyond the web shell: a minimum size, files
// dragged onto the window taken natively (the web view never navigates to a dropped file), the
// open dialog for one picture, and the clipboard's copied files and picture. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_look.hpp"

namespace platform {

void set_min_size(NativeWindow window, double w_pt, double h_pt);

// What happens while files are dragged over the window.
struct FileDrops {
  std::function<void(const std::vector<std::filesystem::path>&)> entered;
  std::function<void()> left;
  std::function<void(const std::vector<std::filesystem::path>&)> dropped;
};
// The window takes file drags itself: its web view no longer takes any drop.
void take_file_drops(NativeWindow window, FileDrops drops);

// The open dialog for one file, attached to the window, with one named filter of extensions,
// starting in a folder (none: where the system chooses). `done` gets the chosen path, none when
// cancelled, or the dialog's error text for a choice that is not a local file.
using Chosen = std::expected<std::optional<std::filesystem::path>, std::string>;
void choose_picture(NativeWindow parent, const std::string& filter_name, const std::vector<std::string>& extensions,
                    const std::optional<std::filesystem::path>& start, std::function<void(Chosen)> done);

// The local files copied to the clipboard (text/uri-list), in order; empty when none.
std::vector<std::filesystem::path> clipboard_files();
// The clipboard's picture as PNG bytes, none when it holds none.
std::optional<std::vector<std::uint8_t>> clipboard_png();

}  // namespace platform
