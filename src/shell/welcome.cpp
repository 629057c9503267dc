/*
 * Keeps the state of the welcome guide in a small JSON file and runs the guide's window. At launch
 * `load` reads the file through `path` and `parse`, `decide` turns the result into an action, and
 * `open_at_launch` carries it out. Closing the window saves the finished state unless `LEAVING` is
 * set, so that flag has to be set before the windows are closed for a quit or relaunch. `tell` may
 * come from another thread and therefore does its window work in a job posted to the main thread.
 */
#include "shell/welcome.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/window_look.hpp"
#include "shell/activation.hpp"
#include "diag/diag.hpp"
#include "shell/screens.hpp"
#include "util/folders.hpp"
#include "util/main_thread.hpp"
#include "webshell/windows.hpp"

namespace welcome {
namespace fs = std::filesystem;

std::optional<Stored> parse(std::string_view text) {
  // The parser keeps the last of two equal keys, so repeated keys at the top are caught here.
  std::set<std::string> seen;
  bool repeated = false;
  auto note_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Depth 1 is the outermost object, so equal keys inside nested values do not count. `insert`
    // reports false in `second` when the key was already there.
    if (depth == 1 && event == nlohmann::json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  // The last argument turns exceptions off: malformed text gives a discarded value, tested next.
  nlohmann::json doc = nlohmann::json::parse(text, note_keys, false);
  if (doc.is_discarded() || repeated) return std::nullopt;
  Stored stored;
  if (doc.is_array()) {
    if (doc.size() != 2 || !doc[0].is_boolean() || !doc[1].is_boolean()) return std::nullopt;
    stored.done = doc[0].get<bool>();
    stored.resume = doc[1].get<bool>();
    return stored;
  }
  if (!doc.is_object()) return std::nullopt;
  // A key that is present must hold a boolean: {"done":null} refuses the whole text instead of
  // falling back to false.
  for (auto [key, field] : {std::pair{"done", &stored.done}, std::pair{"resume", &stored.resume}}) {
    auto it = doc.find(key);
    if (it == doc.end()) continue;
    if (!it->is_boolean()) return std::nullopt;
    *field = it->get<bool>();
  }
  return stored;
}

std::string to_text(const Stored& stored) {
  return std::string("{\"done\":") + (stored.done ? "true" : "false") +
         ",\"resume\":" + (stored.resume ? "true" : "false") + "}";
}

std::optional<fs::path> path() {
  auto folder = folders::config_dir();
  if (!folder) return std::nullopt;
  // With an error code, a failure to create the folder is returned instead of thrown; a folder
  // that already exists is not an error.
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::nullopt;
  return *folder / FILE_NAME;
}

std::optional<Stored> load() {
  auto file = path();
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  // A missing file, an unreadable one and one that `parse` refuses, such as an empty one, all come
  // back as none, and `decide` treats them alike.
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse(text.str());
}

void save(const Stored& stored) {
  auto file = path();
  if (!file) return;
  const std::string text = to_text(stored);
  int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    diag::log("could not write " + file->string() + ": " + std::strerror(errno));
    return;
  }
  ssize_t wrote = ::write(fd, text.data(), text.size());
  // Copied at once, since `close` may overwrite errno before the message is built.
  int error = errno;
  ::close(fd);
  // A short write sets no errno, so it gets wording of its own.
  if (wrote != static_cast<ssize_t>(text.size())) {
    diag::log("could not write " + file->string() + ": " + (wrote < 0 ? std::strerror(error) : "short write"));
  }
}

// A state that was read always wins: `RESUME` has done = false and so opens the guide again.
// Without one, existing settings mean the guide is just marked finished, and no settings mean it
// opens.
AtLaunch decide(const std::optional<Stored>& stored, bool settings_exist) {
  if (stored) return stored->done ? AtLaunch::Nothing : AtLaunch::Open;
  return settings_exist ? AtLaunch::MarkFinished : AtLaunch::Open;
}

// The ordered type keeps the keys in the order they are added here.
nlohmann::ordered_json to_json(const WelcomeState& state) {
  nlohmann::ordered_json j;
  j["allowed"] = state.allowed;
  j["resumed"] = state.resumed;
  j["shortcut"] = state.shortcut;
  return j;
}

platform::ScreenAccess& screen_access() {
  // Built on the first call, which `open_at_launch` makes early, and kept for the life of the
  // process.
  static const std::unique_ptr<platform::ScreenAccess> access = platform::make_screen_access();
  return *access;
}

void open_at_launch() {
  (void)screen_access();  // what access the process started with
  auto stored = load();
  bool settings_exist = false;
  if (auto folder = folders::config_dir()) {
    std::error_code ec;
    // If the check itself fails, `exists` returns false with the error code set, which counts as
    // no settings.
    settings_exist = fs::exists(*folder / "settings.json", ec);
  }
  switch (decide(stored, settings_exist)) {
    case AtLaunch::Nothing:
      return;
    case AtLaunch::MarkFinished:
      save(FINISHED);
      return;
    case AtLaunch::Open:
      open();
      return;
  }
}

void open() {
  namespace windows = webshell::windows;
  if (windows::exists(WINDOW_LABEL)) {
    (void)windows::focus(WINDOW_LABEL);
    return;
  }
  // The destroy handler is not tied to one window, hence its label test. The flag registers it
  // once, however often the guide is closed and opened again.
  static bool watching = false;
  if (!watching) {
    watching = true;
    windows::on_destroyed([](std::string_view label) {
      if (label == WINDOW_LABEL) {
        webshell::windows::settle_activation();
      }
    });
  }
  activation::request(activation::Policy::Regular);
  windows::Options options;
  options.title = "Kinbolt";
  options.width = WINDOW_WIDTH_PT;
  options.height = WINDOW_HEIGHT_PT;
  options.resizing = windows::Resizing::Fixed;
  options.visibility = windows::Visibility::Hidden;
  if (auto opened = windows::open(WINDOW_LABEL, PAGE, options); !opened) {
    diag::log("could not open the welcome window: " + opened.error());
    // No window was opened whose destruction would settle the activation requested above, so it is
    // settled here.
    webshell::windows::settle_activation();
    return;
  }
  windows::on_close_requested(WINDOW_LABEL, [] {
    // While leaving, the file stays as it is, so a stored `RESUME` survives the closing of the
    // window.
    if (!LEAVING.load()) save(FINISHED);
    return windows::CloseVerdict::Proceed;
  });
  if (auto native = platform::native_window(WINDOW_LABEL)) {
    screens::centre_at_pointer(*native, WINDOW_WIDTH_PT, WINDOW_HEIGHT_PT);
  }
}

// The status is copied into a string because the caller's view may be gone when the job runs.
// Whether the window exists is checked inside the job, as it may close in the meantime.
void tell(std::string_view status) {
  (void)main_thread::post([status = std::string(status)] {
    namespace windows = webshell::windows;
    if (!windows::exists(WINDOW_LABEL)) return;
    windows::emit_to(WINDOW_LABEL, CAPTURE_EVENT, status);
    if (status != "started") (void)windows::focus(WINDOW_LABEL);
  });
}

}  // namespace welcome
