/*
 * Picks the ScreenAccess the program uses. The normal one grants everything and keeps no state; in
 * a testing build, a non-empty environment variable selects one whose answer is read from a file
 * once, in its constructor.
 */
#include "platform/screen_access.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diag/diag.hpp"

namespace platform {
namespace {

class DesktopScreenAccess final : public ScreenAccess {
 public:
  bool allowed() override { return true; }
  void request() override {}
  std::expected<void, std::string> open_settings() override {
    // Capturing an X11 screen needs no grant, so there is no settings page to send people to.
    diag::log("there is no screen-recording setting to open on this system");
    return {};
  }
};

#ifdef KINBOLT_TESTING
class RefusingScreenAccess final : public ScreenAccess {
 public:
  explicit RefusingScreenAccess(std::filesystem::path file) : file_(std::move(file)) {
    // A missing file reads as empty text and so counts as refused, as does "granted" with a
    // newline after it.
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    granted_at_start_ = text.str() == "granted";
  }
  bool allowed() override { return granted_at_start_; }
  // Changes the file but not granted_at_start_, so allowed() keeps its answer until a new object
  // reads the file.
  void request() override {
    std::ofstream(file_, std::ios::trunc) << "granted";
    diag::log("screen access: requested");
  }
  std::expected<void, std::string> open_settings() override {
    diag::log("screen access: settings opened");
    return {};
  }

 private:
  std::filesystem::path file_;
  bool granted_at_start_ = false;
};
#endif

}  // namespace

std::unique_ptr<ScreenAccess> make_screen_access() {
#ifdef KINBOLT_TESTING
  if (const char* file = std::getenv("KINBOLT_TEST_SCREEN_ACCESS"); file != nullptr && *file != '\0') {
    return std::make_unique<RefusingScreenAccess>(file);
  }
#endif
  return std::make_unique<DesktopScreenAccess>();
}

}  // namespace platform
