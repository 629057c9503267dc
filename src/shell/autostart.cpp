/*
 * Turns launch at login on by writing a desktop entry and off by deleting it. The file is the only
 * state, so autostart_state reads it afresh on each call. Without a configuration home the state
 * reads as off, while set gives an error.
 */
#include "shell/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app_config.hpp"
#include "util/atomic_file.hpp"
#include "util/folders.hpp"

namespace autostart {
namespace fs = std::filesystem;

std::optional<fs::path> entry_path() {
  auto base = folders::config_home();
  if (!base) return std::nullopt;
  return *base / "autostart" / (std::string(app_config::IDENTIFIER) + ".desktop");
}

std::string exec_line(const std::string& executable) {
  std::string out = "\"";
  // For /a$b the result is "/a\\$b"; for /a%b it is "/a%%b", because a single % would begin a
  // field code.
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      // Inside quotes these take a backslash, and the backslash itself is escaped again
      // by the string rules of the desktop entry format.
      out += "\\\\";
      out.push_back(c);
    } else if (c == '%') {
      out += "%%";
    } else {
      out.push_back(c);
    }
  }
  out += "\"";
  return out;
}

namespace {
std::string executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the bare name leaves the lookup to PATH at login.
  return ec ? std::string("kinbolt") : p.string();
}
}  // namespace

bool autostart_state() {
  auto path = entry_path();
  if (!path) return false;
  std::ifstream in(*path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // An entry can be switched off by a line inside it, so a file that exists may still count as
    // disabled.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::expected<void, std::string> set(Launch launch) {
  auto path = entry_path();
  if (!path) return std::unexpected(std::string("there is no configuration folder (HOME is not set)"));
  if (launch == Launch::Off) {
    // An entry disabled by such a line stays on disk; only an enabled one is deleted.
    if (!autostart_state()) return {};
    // ENOENT counts as success: the file may vanish after the check, and the wanted state is
    // reached anyway.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(std::string(std::strerror(errno)));
    return {};
  }
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << app_config::PRODUCT_NAME << "\n"
        << "Comment=Screenshots and screen recordings\n"
        << "Exec=" << exec_line(executable_path()) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  // Replaces the whole entry, so an earlier Hidden=true line goes away and the state reads as on.
  auto written = atomic_file::write(*path, entry.str());
  if (!written) return std::unexpected(written.error());
  return {};
}

std::expected<void, std::string> apply_autostart(Launch launch) {
  auto done = set(launch);
  if (!done) return std::unexpected("could not set launch at login: " + done.error());
  return {};
}

}  // namespace autostart
