// The first-run welcome guide: its small state file, the decision at launch, its window and
// what it hears of practice captures.
#pragma once

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/screen_access.hpp"

namespace welcome {

inline constexpr std::string_view WINDOW_LABEL = "welcome";
inline constexpr std::string_view PAGE = "welcome.html";
inline constexpr int WINDOW_WIDTH_PT = 600;
inline constexpr int WINDOW_HEIGHT_PT = 480;
inline constexpr std::string_view CAPTURE_EVENT = "welcome-capture";
inline constexpr std::string_view FILE_NAME = "welcome.json";

// Set when the application is about to quit or relaunch: closing the window then does not mark
// the guide finished.
inline std::atomic<bool> LEAVING{false};

// The content of welcome.json.
struct Stored {
  bool done = false;    // finished or closed
  bool resume = false;  // continue after a relaunch
  bool operator==(const Stored&) const = default;
};
inline constexpr Stored FINISHED{true, false};
inline constexpr Stored RESUME{false, true};

// Reads the file's text: an object (missing keys false, unknown keys ignored, a key given twice
// refuses it) or an array of exactly two booleans. None when it does not read.
std::optional<Stored> parse(std::string_view text);
// {"done":true,"resume":false}: compact, no line feed.
std::string to_text(const Stored& stored);

// welcome.json in the configuration folder, which is created when missing; none when it
// cannot be resolved or created.
std::optional<std::filesystem::path> path();
std::optional<Stored> load();
// Writes the file in one write; a failure is logged ("could not write {path}: {error}").
void save(const Stored& stored);

// What launch does with the guide.
enum class AtLaunch { Nothing, Open, MarkFinished };
AtLaunch decide(const std::optional<Stored>& stored, bool settings_exist);

// The answer of `welcome_state`.
struct WelcomeState {
  bool allowed = false;
  bool resumed = false;
  std::string shortcut;
};
nlohmann::ordered_json to_json(const WelcomeState& state);

// The one screen-access service of the process (a testing build may refuse through it).
platform::ScreenAccess& screen_access();

// Main thread, once from the setup step: opens the guide when it is due.
void open_at_launch();
// Main thread: opens the window, or focuses it when open; logs when it cannot be built.
void open();
// Any thread: tells an open guide how a capture went ("started", "done", "cancelled",
// "failed") and, but for "started", brings it forward.
void tell(std::string_view status);

}  // namespace welcome
