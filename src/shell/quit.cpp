/*
 * Asks before an exit that would cost the user something, and waits for a recording to be written.
 * quit_from_menu runs confirm, then settle_recording, then the exit callback, and stops at the
 * first guard that says no. The guards learn about other subsystems through the callbacks in
 * g_neighbours, which they copy under a mutex and call without it. Callbacks that touch windows
 * are sent to the main thread.
 */
#include "shell/quit.hpp"

#include <mutex>

#include "shell/activation.hpp"
#include "diag/diag.hpp"
#include "util/main_thread.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"
#include "webshell/app.hpp"
#include "webshell/windows.hpp"

namespace quit {
namespace {

Neighbours start_neighbours() {
  Neighbours n;
  n.window_exists = [](std::string_view label) { return webshell::windows::exists(label); };
  n.bring_forward = [](std::string_view label) { return activation::bring_forward(label); };
  n.exit = [](int code) { webshell::request_exit(code); };
  return n;
}

std::mutex g_neighbours_mutex;
Neighbours g_neighbours = start_neighbours();

// Returns a copy, so that callbacks run with the mutex released: one that is slow, or that calls
// update_neighbours, does not block on this lock.
Neighbours neighbours() {
  std::lock_guard lock(g_neighbours_mutex);
  return g_neighbours;
}

// A missing callback, or a main-thread call that gives no value, counts as no window.
bool window_exists(const Neighbours& n, std::string_view label) {
  if (!n.window_exists) return false;
  auto exists = main_thread::call([&n, label] { return n.window_exists(label); });
  return exists && *exists;
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Quitting leaves the switch for the return at the end, so a value outside the enum gets the quit
// texts too.
Words words(Leaving kind) {
  switch (kind) {
    case Leaving::Quitting:
      break;
    case Leaving::Restarting:
      return {"Restarting", "Restart Kinbolt to update?", "Restarting", "Restart anyway"};
    case Leaving::Reopening:
      return {"Reopening", "Reopen Kinbolt?", "Reopening", "Reopen anyway"};
  }
  return {"Quitting", "Quit Kinbolt?", "Quitting", "Quit anyway"};
}

std::string describe(const Pending& p) {
  return std::string("Pending { annotations: ") + flag(p.annotations) + ", settings: " + flag(p.settings) +
         ", upload: " + flag(p.upload) + ", report: " + flag(p.report) + ", working: " + flag(p.working) + " }";
}

std::vector<std::string> lost_lines(const Pending& p) {
  std::vector<std::string> lines;
  if (p.annotations) lines.emplace_back("Annotations in the editor that are not saved");
  if (p.settings) lines.emplace_back("Settings you changed but did not save");
  if (p.upload) lines.emplace_back("An upload that is still running");
  if (p.report) lines.emplace_back("A problem report that is still being sent");
  if (p.working) lines.emplace_back("A trim or a GIF that is still being made");
  return lines;
}

// `change` runs with the mutex held, so it must not call update_neighbours, take_pending or either
// guard: they lock the same non-recursive mutex.
void update_neighbours(const std::function<void(Neighbours&)>& change) {
  std::lock_guard lock(g_neighbours_mutex);
  change(g_neighbours);
}

// The order is part of the contract: both questions name index 0 as cancel and default, and take
// answer 1 as leaving.
std::vector<dialogs::Button> cancel_or(std::string leave_label) {
  return {dialogs::Button{"Cancel", dialogs::Look::Primary},
          dialogs::Button{std::move(leave_label), dialogs::Look::Danger}};
}

Pending take_pending() {
  auto n = neighbours();
  Pending p;
  // Unsaved edits count only while their window still exists. The flag is read first, so a clean
  // editor costs no trip to the main thread.
  p.annotations = n.editor_dirty && n.editor_dirty() && window_exists(n, "editor");
  p.settings =
      registry::has<SettingsDirty>() && registry::get<SettingsDirty>().dirty.load() && window_exists(n, "settings");
  p.upload = n.uploads_running && n.uploads_running() > 0;
  p.report = n.report_sending && n.report_sending();
  p.working = n.working_jobs && n.working_jobs() > 0;
  return p;
}

bool confirm(Leaving kind) {
  auto pending = take_pending();
  if (!pending.any()) return true;
  auto w = words(kind);

  dialogs::Dialog d;
  d.tone = dialogs::Tone::Warning;
  d.icon = "power";
  d.title = w.title;
  d.text = "You would lose:";
  d.list = lost_lines(pending);
  d.buttons = cancel_or(w.leave);
  d.cancel = 0;
  d.default_button = 0;
  auto answer = dialogs::ask(std::move(d));

  // Copied afresh, because the question can stay open long enough for a subsystem to change its
  // callbacks.
  auto n = neighbours();
  bool go_ahead = answer == 1;
  if (go_ahead) {
    if (pending.working && n.cancel_working) n.cancel_working(CANCEL_WORK_LIMIT);
  } else if (pending.working || pending.annotations || pending.settings || pending.report) {
    // One window at most comes forward, the first in this order: with settings and a report
    // pending it is "settings". An upload alone brings none forward.
    const char* holder = pending.annotations ? "editor"
                         : pending.settings  ? "settings"
                         : pending.report    ? "report"
                                             : "player";
    if (n.bring_forward && window_exists(n, holder)) {
      (void)main_thread::call([&n, holder] { return n.bring_forward(holder); });
    }
  }
  diag::log(std::string(w.log_name) + " with unsaved work (" + describe(pending) +
            "): " + (go_ahead ? "going ahead" : "cancelled"));
  return go_ahead;
}

bool settle_recording(Leaving kind) {
  auto n = neighbours();
  Finalized first = n.finalize_for_quit ? n.finalize_for_quit(RECORDING_WAIT) : Finalized{};
  bool result = true;
  switch (first.kind) {
    case Finalized::Kind::Settled:
      break;
    case Finalized::Kind::Lost:
      (void)dialogs::ask(
          dialogs::Dialog::notice(dialogs::Tone::Error, "error", "Kinbolt could not save the recording", first.error));
      break;
    case Finalized::Kind::StillSaving: {
      auto w = words(kind);
      dialogs::Dialog d;
      d.tone = dialogs::Tone::Warning;
      d.icon = "record";
      d.title = "Kinbolt is still saving a recording";
      d.text = std::string(w.verb) + " now would lose it. It takes a few more seconds.";
      d.buttons = cancel_or(w.leave);
      d.cancel = 0;
      d.default_button = 0;
      if (dialogs::ask(std::move(d)) == 1) {
        // Leaving anyway still gives the writer up to 5 seconds more after the request to hurry;
        // whatever that wait comes to, the result stays true.
        if (n.hurry_saving) n.hurry_saving();
        if (n.finalize_for_quit) (void)n.finalize_for_quit(HURRIED_WAIT);
      } else {
        result = false;
      }
      break;
    }
  }
  // Replaces the value of an earlier run, so choosing to wait puts a true back to false.
  RECORDING_SETTLED = result;
  return result;
}

void quit_from_menu() {
  threads::spawn_detached("quit", [] {
    if (!confirm(Leaving::Quitting)) return;
    if (!settle_recording(Leaving::Quitting)) return;
    auto n = neighbours();
    if (n.exit) n.exit(0);
  });
}

}  // namespace quit
