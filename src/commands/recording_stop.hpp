// The stop lifecycle of a recording: the slot that owns the running recording, the numbered stop
// session with its phase and kept result, the status the recorder pages poll, and stopping,
// discarding, pausing and finishing on quit. Window, tray and event work goes through the
// recording world, posted to the main thread and never awaited.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "capture/frame.hpp"
#include "record/recording.hpp"
#include "settings/document.hpp"

namespace commands {

enum class StopPhase : std::uint8_t { Idle = 0, Active = 1, Stopping = 2, Result = 3 };
std::string_view phase_text(StopPhase phase);

// The outcome of one stop.
struct RecordingStopResult {
  std::optional<std::string> path;
  std::optional<std::string> error;
  std::optional<std::string> stream_failure;
  std::optional<std::string> notice;
  bool operator==(const RecordingStopResult&) const = default;
};
nlohmann::ordered_json to_json(const RecordingStopResult& result);

struct RecordingStatus {
  bool recording = false;
  bool paused = false;
  double elapsed = 0;
  std::optional<std::string> failure;
  std::optional<std::string> notice;
  std::uint64_t session = 0;
  StopPhase phase = StopPhase::Idle;
  std::optional<RecordingStopResult> result;
};
nlohmann::ordered_json to_json(const RecordingStatus& status);

struct ActiveRecording {
  std::mutex mutex;
  std::unique_ptr<record::Recording> recording;
};

struct RecordingStopState {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t session = 0;
  StopPhase phase = StopPhase::Idle;
  std::optional<RecordingStopResult> result;
  bool quit_gave_up = false;
};

// The last area a recording started on, for "Start again".
struct LastRecordingArea {
  std::mutex mutex;
  std::optional<std::pair<capture::Rect, capture::DisplayInfo>> area;
};

// Everything a recording holds for the life of the process. Taken in this order: active, stop;
// `last` only while `active` is held and `stop` is not.
struct Recorder {
  ActiveRecording active;
  RecordingStopState stop;
  LastRecordingArea last;
};

// What the recording commands ask of the rest of the application. Start-up fills it in; unit
// tests give their own. An empty member skips its step.
struct RecordingWorld {
  std::function<void(std::function<void()>)> post_main;
  std::function<void(std::string_view label, std::string_view event, const nlohmann::json& payload)> emit_to;
  std::function<void(bool recording)> tray_recording;          // main thread
  std::function<void(bool paused)> tray_paused;                // any thread: the icon and the menu
  std::function<void()> close_border;                          // main thread
  std::function<bool()> bar_exists;                            // main thread
  std::function<std::expected<void, std::string>()> hide_bar;  // main thread
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> to_trash;
  // Tells the user that a recording could not start or be saved (the permission dialog when
  // `permission`, else an error notice).
  std::function<void(std::string text, bool permission)> report_failure;
  // Opens the player on a saved recording and calls `opened` once it shows.
  std::function<void(const std::filesystem::path&, std::function<void()> opened)> open_player;
  // Starts uploading a saved recording; the error "no_storage" when no storage is set up.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> start_upload;
  std::function<bool(const std::filesystem::path&)> uploading;
  std::function<settings::Settings()> load_settings;
  std::function<void(std::string_view counter)> count_usage;
};

void set_recording_world(RecordingWorld world);
RecordingWorld recording_world();

// The process's recorder (registered at start-up).
Recorder& recorder();
void manage_recorder();

struct Taken {
  std::unique_ptr<record::Recording> recording;
  std::uint64_t session = 0;
};
// The single point where a running recording changes hands: Active → Stopping.
std::optional<Taken> take_for_stop(Recorder& r);

RecordingStatus recording_status(Recorder& r);
bool is_recording(Recorder& r);
bool recording_is_stopping(Recorder& r);
// Never waits: a busy stop state counts as a recording under way.
bool recording_under_way(Recorder& r);
std::optional<bool> recording_paused(Recorder& r);
// The new paused state; false without a recording (the tray is left alone then).
bool toggle_recording_pause(Recorder& r);
void toggle_pause_from_tray(Recorder& r);

// Worker thread: stops the taken recording, keeps its outcome, tells the bar and the history
// window, and runs the follow-up steps the settings ask for. The saved path or the error text.
std::expected<std::string, std::string> finish_stop(Recorder& r, Taken taken, bool quit);
std::expected<std::string, std::string> stop_recording_blocking(Recorder& r);
// Stops the running recording and moves its file to the Trash.
std::expected<void, std::string> throw_away_recording(Recorder& r, bool hide_bar);

// Hides the bar when its result, of this session, is still what it shows. Main thread.
std::expected<void, std::string> recorder_dismiss_result(Recorder& r, std::uint64_t session);

// Runs `step` under the stop state's lock while `session` is current.
std::expected<void, std::string> while_session(Recorder& r, std::uint64_t session,
                                               const std::function<std::expected<void, std::string>()>& step);

struct QuitOutcome {
  enum class Kind { Settled, Lost, StillSaving };
  Kind kind = Kind::Settled;
  std::string error;
};
// Stops a running recording on a thread of its own and waits up to `limit` for its outcome.
QuitOutcome finalize_for_quit(Recorder& r, std::chrono::milliseconds limit);

}  // namespace commands
