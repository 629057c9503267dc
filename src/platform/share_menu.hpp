// Sharing a file with another application. Linux has no system share picker: our own menu lists
// the applications that open the file's type (GIO's list), launched with the file as a file
// list, never through a shell, plus copying the file itself.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_look.hpp"

namespace platform {

struct ShareApp {
  std::string id;    // the desktop file's id
  std::string name;  // what the menu shows
};

// The applications registered for a content type ("image/png"), the default one first.
std::vector<ShareApp> share_apps(std::string_view content_type);

// Starts the application with the file; fails with the launcher's message.
std::expected<void, std::string> launch_with_file(const std::string& app_id, const std::filesystem::path& file);

// Offers the file on the clipboard as a copied file (a file manager pastes it).
std::expected<void, std::string> copy_file_to_clipboard(const std::filesystem::path& file);

struct MenuRect {
  double x = 0, y = 0, width = 0, height = 0;  // points, in the window's content
};

// Main thread: pops a menu up below the rectangle. `chosen` runs once, later, on the main thread:
// with the entry's index, or none when the menu was dismissed.
std::expected<void, std::string> popup_menu(NativeWindow window, MenuRect below,
                                            const std::vector<std::string>& entries,
                                            std::function<void(std::optional<std::size_t>)> chosen);

}  // namespace platform
