// Opening files and links with the user's applications, and showing a file in the file manager.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a file or folder with its default application.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  // Opens a web address with the default browser.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Shows the file selected in the file manager (its folder opened, when that cannot be done).
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& path) = 0;
};

// The desktop's opener: GIO for opening, org.freedesktop.FileManager1 for revealing.
std::unique_ptr<Opener> make_gio_opener();

}  // namespace platform
