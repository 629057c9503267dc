// Starting a recording: the overlay's commit of a record-mode selection, the bar's "Start
// again", the record shortcut, and the sequence they share (folder and microphone checks, the
// countdown with the border counting, the display check after it, naming, the engine, and
// what shows the running recording).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/frame.hpp"
#include "commands/recording_stop.hpp"
#include "record/recording.hpp"
#include "shell/dialogs.hpp"

namespace commands {

struct Started {
  capture::DisplayInfo display;
  bool pointer_shown = true;
};
struct Declined {};
struct StartFailed {
  std::string text;
};
using StartResult = std::variant<Started, Declined, StartFailed>;

// What starting asks of the rest of the application beyond the recording world.
struct StartWorld {
  std::function<std::expected<std::unique_ptr<record::Recording>, record::RecordError>(const record::RecordingOptions&)>
      start_engine;
  std::function<std::expected<std::vector<capture::DisplayInfo>, std::string>()> displays;
  // The countdown loop: true when it ran out, false when Escape cancelled it.
  std::function<bool(std::uint32_t seconds, const capture::DisplayInfo& display)> count;
  std::function<void(const capture::DisplayInfo&, const capture::Rect&, bool counting)> open_border;            // main
  std::function<std::expected<void, std::string>(const capture::DisplayInfo&, const capture::Rect&)> open_bar;  // main
  // The microphones by id; whether the system can record one, and whether it is allowed.
  std::function<std::vector<std::string>()> microphone_ids;
  std::function<std::string()> microphone_access;   // "allowed", "not_asked", "refused", "unknown"
  std::function<bool()> ask_microphone;             // the system's own question; false: unanswered
  std::function<std::size_t(dialogs::Dialog)> ask;  // blocks until a button is chosen
  std::function<std::expected<void, std::string>()> open_microphone_settings;
  std::function<std::expected<std::filesystem::path, std::string>()> capture_dir;
  std::function<bool(const std::filesystem::path&)> can_save_to;
  std::function<std::string()> now_stem;  // "Kinbolt 2026-12-16 19.22.50"
};
void set_start_world(StartWorld world);
StartWorld start_world();

// The countdown a setting asks for: 0, 3, 5 or 10 seconds, the smaller on a tie.
std::uint32_t countdown_length(std::uint32_t setting);

// The first free "{stem}.mp4", "{stem} (2).mp4", … in `folder`: neither it nor its work file exists.
std::filesystem::path free_name(const std::filesystem::path& folder, const std::string& stem);

// The display after the countdown: the same id with the area still inside (half a point of
// tolerance), with its fresh size and scale; else the text telling why nothing was recorded.
std::expected<capture::DisplayInfo, std::string> display_after_count(
    const std::expected<std::vector<capture::DisplayInfo>, std::string>& listed, const capture::DisplayInfo& chosen,
    const capture::Rect& area);

dialogs::Dialog microphone_refused_question();
inline constexpr const char* MICROPHONE_SETTINGS_TEXT =
    "Couldn’t open Settings. Open it yourself and go to Privacy & Security, Microphone.";

// The device to record from: the setting's id when that microphone is there, else none.
std::optional<std::string> mic_device(const settings::Settings& settings);

// Blocking. `before_count` runs just before a countdown.
StartResult begin_recording(Recorder& r, const capture::Rect& area, capture::DisplayInfo display,
                            const std::function<void()>& before_count);

// Reports a start attempt: the log line, the failure notice, and, for a running recording, the
// tray, border, bar and the "recording-started" event. Null or the error text.
std::expected<void, std::string> after_start(Recorder& r, const capture::Rect& area, const StartResult& result);

// The two commands' bodies (blocking the caller, a worker).
std::expected<void, std::string> commit_recording(Recorder& r, std::uint64_t generation, const capture::Rect& rect);
std::expected<void, std::string> restart_recording(Recorder& r);

// The record shortcut: stops a running recording, else opens the overlay in record mode.
void trigger_record(Recorder& r);

}  // namespace commands
