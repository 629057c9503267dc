/*
 * Keeps the recorder's phases and ends recordings. take_for_stop moves the engine out of the
 * Recorder and sets Stopping, so one caller owns the stop; finish_stop then saves the file,
 * throw_away_recording discards it, and finalize_for_quit runs finish_stop on another thread and
 * waits a limited time. The engine is stopped with no lock held, so its outcome is written back
 * only if session and phase still match, and waiters on `changed` are then woken. Where both
 * mutexes are needed, active is locked before stop.
 */
#include "commands/recording_stop.hpp"

#include <fmt/format.h>

#include <thread>

#include "diag/diag.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"
#include "util/utf8.hpp"

namespace commands {

namespace {

// Guards the slot below; recording_world() returns a copy, so callbacks run outside this lock.
std::mutex g_world_mutex;
RecordingWorld& world_slot() {
  static RecordingWorld world;
  return world;
}

void post(const RecordingWorld& w, std::function<void()> task) {
  if (w.post_main) w.post_main(std::move(task));
}

void emit(const RecordingWorld& w, std::string_view label, std::string_view event) {
  if (w.emit_to) w.emit_to(label, event, nullptr);
}

// An absent text becomes JSON null, so its key is still present in the answer.
nlohmann::json opt(const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(nullptr); }

// The path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& p) { return utf8::lossy(p.string()); }

}  // namespace

std::string_view phase_text(StopPhase phase) {
  switch (phase) {
    case StopPhase::Idle:
      return "idle";
    case StopPhase::Active:
      return "active";
    case StopPhase::Stopping:
      return "stopping";
    case StopPhase::Result:
      return "result";
  }
  return "idle";
}

nlohmann::ordered_json to_json(const RecordingStopResult& r) {
  return nlohmann::ordered_json{{"path", opt(r.path)},
                                {"error", opt(r.error)},
                                {"streamFailure", opt(r.stream_failure)},
                                {"notice", opt(r.notice)}};
}

nlohmann::ordered_json to_json(const RecordingStatus& s) {
  nlohmann::ordered_json j;
  j["recording"] = s.recording;
  j["paused"] = s.paused;
  j["elapsed"] = s.elapsed;
  j["failure"] = opt(s.failure);
  j["notice"] = opt(s.notice);
  j["sessionId"] = s.session;
  j["phase"] = std::string(phase_text(s.phase));
  j["result"] = s.result ? to_json(*s.result) : nlohmann::ordered_json(nullptr);
  return j;
}

void set_recording_world(RecordingWorld world) {
  std::lock_guard lock(g_world_mutex);
  world_slot() = std::move(world);
}

RecordingWorld recording_world() {
  std::lock_guard lock(g_world_mutex);
  return world_slot();
}

Recorder& recorder() { return registry::get<Recorder>(); }
void manage_recorder() {
  if (!registry::has<Recorder>()) registry::manage<Recorder>();
}

// Moving the engine out under the lock decides who stops it: a second caller finds nothing and
// gets none. Phase and session change hands under the same locks, so the session always belongs to
// the engine taken.
std::optional<Taken> take_for_stop(Recorder& r) {
  std::lock_guard active(r.active.mutex);
  if (!r.active.recording) return std::nullopt;
  Taken taken{std::move(r.active.recording), 0};
  std::lock_guard stop(r.stop.mutex);
  r.stop.phase = StopPhase::Stopping;
  r.stop.result.reset();
  // Clears the mark of an earlier quit, which would otherwise count for this stop.
  r.stop.quit_gave_up = false;
  taken.session = r.stop.session;
  return taken;
}

// Both locks are held to the end, so the recording's details and the phase describe the same
// moment. Once a stop is taken, `recording` is false and the phase says "stopping".
RecordingStatus recording_status(Recorder& r) {
  RecordingStatus s;
  std::lock_guard active(r.active.mutex);
  if (auto& rec = r.active.recording) {
    s.recording = true;
    s.paused = rec->is_paused();
    s.elapsed = rec->elapsed();
    s.failure = rec->failure();
    s.notice = rec->notice();
  }
  std::lock_guard stop(r.stop.mutex);
  s.session = r.stop.session;
  s.phase = r.stop.phase;
  s.result = r.stop.result;
  return s;
}

// False as soon as a stop is taken, even while the file is still being saved; pair it with
// recording_is_stopping to cover that time.
bool is_recording(Recorder& r) {
  std::lock_guard active(r.active.mutex);
  return r.active.recording != nullptr;
}

bool recording_is_stopping(Recorder& r) {
  std::lock_guard stop(r.stop.mutex);
  return r.stop.phase == StopPhase::Stopping;
}

bool recording_under_way(Recorder& r) {
  // Never waits: if another thread holds the mutex, the answer is yes, the cautious one.
  std::unique_lock stop(r.stop.mutex, std::try_to_lock);
  if (!stop.owns_lock()) return true;
  return r.stop.phase == StopPhase::Active || r.stop.phase == StopPhase::Stopping;
}

// None means there is no recording, which is not the same as a recording that is running unpaused.
std::optional<bool> recording_paused(Recorder& r) {
  std::lock_guard active(r.active.mutex);
  if (!r.active.recording) return std::nullopt;
  return r.active.recording->is_paused();
}

bool toggle_recording_pause(Recorder& r) {
  bool now;
  {
    std::lock_guard active(r.active.mutex);
    auto& rec = r.active.recording;
    if (!rec) return false;
    if (rec->is_paused()) {
      rec->resume();
    } else {
      rec->pause();
    }
    // Read back from the engine rather than assumed, so the tray shows the state the engine
    // reports. The tray is told after the lock is released.
    now = rec->is_paused();
  }
  auto w = recording_world();
  if (w.tray_paused) w.tray_paused(now);
  return now;
}

void toggle_pause_from_tray(Recorder& r) {
  if (!is_recording(r)) return;
  bool paused = toggle_recording_pause(r);
  diag::log(fmt::format("recording {} from the tray", paused ? "paused" : "resumed"));
}

// Owns the engine through `taken` and blocks until it has stopped. Border and tray are changed at
// once, before the saving that may take long.
std::expected<std::string, std::string> finish_stop(Recorder& r, Taken taken, bool quit) {
  auto w = recording_world();
  post(w, [w] {
    if (w.tray_recording) w.tray_recording(false);
    if (w.close_border) w.close_border();
  });
  emit(w, "recorder-bar", "recording-stopping");

  // Failure and notice are read while the engine still exists; it is destroyed just below, before
  // the result is published.
  auto stream_failure = taken.recording->failure();
  auto notice = taken.recording->notice();
  auto stopped = taken.recording->stop();
  taken.recording.reset();

  RecordingStopResult result;
  result.stream_failure = stream_failure;
  result.notice = notice;
  if (stopped) {
    result.path = path_text(*stopped);
    diag::log(fmt::format("recording saved{}: {}", quit ? " on quit" : "", *result.path));
  } else {
    result.error = stopped.error().text();
    diag::log(fmt::format("{}: {}", quit ? "recording lost on quit" : "recording failed", *result.error));
  }

  // Counted before anyone waiting for the stop hears of it: a quit may end the process right after.
  if (w.count_usage) w.count_usage(stopped ? "recordings" : "record_failed");

  // An ordinary stop is followed by upload and player. A stop for quitting is followed by them
  // only when the quit gave up waiting, since the application may then live on.
  bool follow_up = !quit;
  {
    std::lock_guard stop(r.stop.mutex);
    // Publishes only into the stop it belongs to; a state that has moved on to another session is
    // left alone.
    if (r.stop.session == taken.session && r.stop.phase == StopPhase::Stopping) {
      r.stop.phase = StopPhase::Result;
      r.stop.result = result;
    }
    // Read under the lock that publishes the result. finalize_for_quit sets the flag under the
    // same lock, so either it sees the result or this thread sees that it gave up.
    if (quit) follow_up = r.stop.quit_gave_up;
  }
  r.stop.changed.notify_all();

  emit(w, "recorder-bar", "recording-stop-result");

  // A failed stop ends here, with no history event, upload or player.
  if (!stopped) return std::unexpected(*result.error);
  emit(w, "history", "history-changed");
  if (follow_up) {
    auto settings = w.load_settings ? w.load_settings() : settings::Settings{};
    const std::filesystem::path saved = *stopped;
    if (settings.general.upload_recordings && w.start_upload) {
      auto started = w.start_upload(saved);
      if (started) {
        diag::log("uploading the recording, as Settings asks");
      } else if (started.error() == "no_storage") {
        diag::log("upload recordings automatically is on, but no storage is set up");
      } else {
        diag::log("could not start uploading the recording: " + started.error());
      }
    }
    // After a stream failure or a notice the bar keeps its result on screen, whatever the setting
    // says, so that it can be read.
    bool clean = !stream_failure && !notice;
    auto session = taken.session;
    if (clean) {
      switch (settings.general.after_recording) {
        case settings::AfterRecording::Player:
          // The bar's result is dismissed through the callback given to the player. It carries the
          // session, so a late call cannot hide the bar of a newer recording.
          if (w.open_player) {
            w.open_player(saved,
                          [&r, w, session] { post(w, [&r, session] { (void)recorder_dismiss_result(r, session); }); });
          }
          break;
        case settings::AfterRecording::Nothing:
          // While this file is uploading the bar stays, even though the setting asks for nothing
          // to be shown.
          if (!(w.uploading && w.uploading(saved))) {
            post(w, [&r, session] { (void)recorder_dismiss_result(r, session); });
          }
          break;
        case settings::AfterRecording::Bar:
          break;
      }
    }
  }
  return *result.path;
}

std::expected<std::string, std::string> stop_recording_blocking(Recorder& r) {
  auto taken = take_for_stop(r);
  if (!taken) return std::unexpected(std::string("not recording"));
  auto done = finish_stop(r, std::move(*taken), false);
  if (!done) {
    auto w = recording_world();
    post(w, [w, text = done.error()] {
      // Looked up on the main thread when the task runs. An open bar is sent the result by
      // finish_stop, so a separate notice would tell the same failure twice.
      bool bar = w.bar_exists && w.bar_exists();
      if (!bar && w.report_failure) w.report_failure(text, false);
    });
  }
  return done;
}

// The engine is stopped in full because that yields the path to throw away. Trouble in stopping or
// trashing is only logged; "not recording" is the one error, so a restart goes on after such
// trouble.
std::expected<void, std::string> throw_away_recording(Recorder& r, bool hide_bar) {
  auto taken = take_for_stop(r);
  if (!taken) return std::unexpected(std::string("not recording"));
  auto w = recording_world();
  post(w, [w, hide_bar] {
    if (w.tray_recording) w.tray_recording(false);
    if (w.close_border) w.close_border();
    if (hide_bar && w.bar_exists && w.bar_exists() && w.hide_bar) (void)w.hide_bar();
  });
  auto stopped = taken->recording->stop();
  taken->recording.reset();
  if (!stopped) {
    diag::log("discarded recording did not finish: " + stopped.error().text());
  } else {
    auto trashed = w.to_trash ? w.to_trash(*stopped) : std::expected<void, std::string>{};
    if (trashed) {
      diag::log("recording discarded: moved to the Trash");
    } else {
      diag::log("recording discarded, but it could not go to the Trash: " + trashed.error());
    }
  }
  {
    std::lock_guard stop(r.stop.mutex);
    // Goes to Idle rather than Result, so no outcome of a discarded recording is offered.
    if (r.stop.session == taken->session && r.stop.phase == StopPhase::Stopping) {
      r.stop.phase = StopPhase::Idle;
      r.stop.result.reset();
    }
  }
  r.stop.changed.notify_all();
  return {};
}

// A stale request is a success that does nothing: another session, a running recording or a phase
// other than Result. Both locks stay held while hiding, so no new recording can be stored between
// the test and the hide.
std::expected<void, std::string> recorder_dismiss_result(Recorder& r, std::uint64_t session) {
  std::lock_guard active(r.active.mutex);
  std::lock_guard stop(r.stop.mutex);
  if (r.active.recording || r.stop.session != session || r.stop.phase != StopPhase::Result) return {};
  auto w = recording_world();
  if (w.bar_exists && w.bar_exists() && w.hide_bar) return w.hide_bar();
  return {};
}

std::expected<void, std::string> while_session(Recorder& r, std::uint64_t session,
                                               const std::function<std::expected<void, std::string>()>& step) {
  // Held while `step` runs, so the session cannot change under it. Keep steps short, since starts
  // and stops wait for this lock.
  std::lock_guard stop(r.stop.mutex);
  if (r.stop.session != session) return std::unexpected(std::string("that recording is no longer current"));
  return step();
}

// Also waits for a stop that someone else began. With nothing being saved it returns the default
// outcome at once.
QuitOutcome finalize_for_quit(Recorder& r, std::chrono::milliseconds limit) {
  std::optional<std::uint64_t> ours;
  if (auto taken = take_for_stop(r)) {
    diag::log("quit requested while recording: finishing it first");
    ours = taken->session;
    // Taken holds a move-only engine; behind a shared pointer the lambda that carries it stays
    // copyable.
    auto shared = std::make_shared<Taken>(std::move(*taken));
    threads::spawn_detached("recording stop", [&r, shared] { (void)finish_stop(r, std::move(*shared), true); });
  }
  std::unique_lock stop(r.stop.mutex);
  // The stop taken here may already have ended by now; its outcome is read all the same.
  bool ours_ended = ours && r.stop.session == *ours && r.stop.phase == StopPhase::Result;
  if (r.stop.phase != StopPhase::Stopping && !ours_ended) return {};
  r.stop.quit_gave_up = false;
  // The condition is tested before sleeping, so a stop that has already ended returns without
  // waiting.
  bool ended = r.stop.changed.wait_for(stop, limit, [&r] { return r.stop.phase != StopPhase::Stopping; });
  if (!ended) {
    r.stop.quit_gave_up = true;
    stop.unlock();
    diag::log(fmt::format("a recording was still being saved {}s after quit was asked for",
                          std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    return {QuitOutcome::Kind::StillSaving, {}};
  }
  // A discard that finished during the wait leaves no result, which counts as no error.
  auto error = r.stop.result ? r.stop.result->error : std::nullopt;
  stop.unlock();
  if (error) {
    diag::log("recording lost while quitting: " + *error);
    return {QuitOutcome::Kind::Lost, *error};
  }
  diag::log("quit waited for a recording to finish saving");
  return {};
}

}  // namespace commands
