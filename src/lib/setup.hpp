// The setup step that runs once the main loop is ready, and the run-event handler.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs.hpp"
#include "webshell/app.hpp"

namespace setup {

// The handlers `run` gives the application.
webshell::RunEvents run_events();

// The start line: "kinbolt 1.2.0 starting on Linux {kernel release}".
std::string start_line();

// Logs "notice: {title}: {text}", then shows the dialog on a thread of its own, which hands the
// chosen button's index to `then`; the caller never waits for the user.
void notify(dialogs::Dialog dialog, std::function<void(std::size_t answer)> then);

// The three start-up notices: an unreadable settings file (0 "Show the file", 1 "OK"), the
// standard shortcuts in use, and shortcuts another application holds (0 "Later", 1 "Open
// Settings").
dialogs::Dialog settings_unreadable_notice();
dialogs::Dialog standard_shortcuts_notice();
dialogs::Dialog shortcuts_taken_notice(std::string text);

// What leaving asks of the recording, update and welcome parts; each part fills in its own
// when it arrives (until then there is no recording and no waiting update).
struct Leaving {
  std::function<bool()> recording_settled = [] { return false; };  // a leaving guard settled it
  std::function<void()> hurry = [] {};
  std::function<bool()> recording_active = [] { return false; };
  // Stops a running recording and waits up to `wait` for it to be saved; logs the outcome.
  std::function<void(std::chrono::seconds wait)> finalize_for_quit = [](std::chrono::seconds) {};
  std::function<bool()> install_waiting = [] { return false; };
  std::function<void(int code)> install_then_exit = [](int) {};
  std::function<void()> set_leaving = [] {};
  // The final clean-up: work still running on the worker pools (a capture being saved, a
  // page's answer) ends first, then the drag-out copies and the clipboard, the words index.
  std::function<void()> finish_pool_work = [] {};
  std::function<void()> clear_drag_files = [] {};
  std::function<void()> flush_words = [] {};
  // Runs a job on a plain thread; asks the loop to exit again.
  std::function<void(std::function<void()>)> off_main_thread;
  std::function<void(int code)> request_exit;
};

inline constexpr std::chrono::seconds RECORDING_EXIT_WAIT{20};
// How long the final clean-up waits for work on the worker pools: several times what the
// heaviest local job (a 5K capture encoded and written with its sync) takes on a loaded
// machine, and well inside the time a session's end gives a program before it is killed. A
// job still running then (a hung network call) is left behind, and the process ends without
// running its static destructors under it.
inline constexpr std::chrono::seconds POOL_EXIT_WAIT{5};

// The run-event handler's decisions.
class ExitHandler {
 public:
  explicit ExitHandler(Leaving leaving) : leaving_(std::move(leaving)) {}
  // Whether an exit request may go ahead now. Without a code: never (the last window closed).
  // With one: a recording no guard settled is first given its time on a worker while the
  // loop keeps running (finishing a recording needs the main thread), then the exit is asked
  // again; a waiting update is installed first and exits with the same code.
  bool exit_requested(std::optional<int> code);
  // The loop is ending: the last clean-up, and the running marker goes.
  void final_exit();

 private:
  Leaving leaving_;
  std::atomic<bool> finishing_recording_{false};
  std::atomic<bool> recording_finished_{false};
};

}  // namespace setup
