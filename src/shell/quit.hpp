// The guards before quitting, restarting to update and reopening: first the unsaved-work check,
// which asks before work would be lost, then the recording guard, which lets a running recording
// finish saving. Both block on dialogs, so they never run on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dialogs.hpp"

namespace quit {

enum class Leaving { Quitting, Restarting, Reopening };

struct Words {
  const char* log_name;  // "Quitting"
  const char* title;     // of the unsaved-work question
  const char* verb;      // in the recording question
  const char* leave;     // the leave button
};
Words words(Leaving kind);

// What would be lost.
struct Pending {
  bool annotations = false;
  bool settings = false;
  bool upload = false;
  bool report = false;
  bool working = false;
  bool any() const { return annotations || settings || upload || report || working; }
};

// "Pending { annotations: true, settings: false, upload: false, report: false, working: false }"
std::string describe(const Pending& pending);

// One line per set flag, in the order of the record.
std::vector<std::string> lost_lines(const Pending& pending);

// Shared state: the settings page holds edits that are not saved.
struct SettingsDirty {
  std::atomic<bool> dirty{false};
};

// Set once a guard has settled the recording, so that the exit does not wait for it again.
inline std::atomic<bool> RECORDING_SETTLED{false};

// What finishing a recording before leaving came to.
struct Finalized {
  enum class Kind { Settled, Lost, StillSaving };
  Kind kind = Kind::Settled;
  std::string error;  // for Lost
};

// What the guards read and do in the rest of the application. Each subsystem fills in its own
// part when it is built; a part left empty counts as nothing pending (no recording: settled).
struct Neighbours {
  std::function<bool(std::string_view label)> window_exists;                              // main thread
  std::function<std::expected<void, std::string>(std::string_view label)> bring_forward;  // main thread
  std::function<bool()> editor_dirty;
  std::function<std::size_t()> uploads_running;
  std::function<bool()> report_sending;
  std::function<std::size_t()> working_jobs;
  std::function<void(std::chrono::milliseconds limit)> cancel_working;
  std::function<Finalized(std::chrono::seconds wait)> finalize_for_quit;
  std::function<void()> hurry_saving;  // the writer skips the slow rewrite
  std::function<void(int code)> exit;
};

// Changes the neighbours under their lock (start-up and each subsystem's set-up).
void update_neighbours(const std::function<void(Neighbours&)>& change);

inline constexpr std::chrono::seconds RECORDING_WAIT{30};
inline constexpr std::chrono::seconds HURRIED_WAIT{5};
inline constexpr std::chrono::milliseconds CANCEL_WORK_LIMIT{3000};

// The five flags as they stand now.
Pending take_pending();

// The unsaved-work check: true to go ahead, false when the user cancelled.
bool confirm(Leaving kind);

// The recording guard: true to go ahead, false when the user chose to wait. Stores its result
// in RECORDING_SETTLED.
bool settle_recording(Leaving kind);

// The buttons of a leaving question: "Cancel" (primary), then the leave label (danger).
std::vector<dialogs::Button> cancel_or(std::string leave_label);

// The tray's Quit: both guards on a thread of their own, then exit with 0.
void quit_from_menu();

}  // namespace quit
