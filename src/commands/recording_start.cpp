/*
 * Takes a chosen area and display to a running recording and reports how that went.
 * commit_recording and restart_recording both feed begin_recording, which makes the checks, runs
 * the optional countdown and starts the engine; after_start turns its Started, Declined or
 * StartFailed into log lines, a failure notice, or the tray, border and bar. Window work is posted
 * to the main thread while the calling thread blocks on dialogs, countdown and engine. A
 * successful start leaves the recording in the Recorder under a new session number with phase
 * Active, which the stop code later takes over.
 */
#include "commands/recording_start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>

#include "capture/countdown.hpp"
#include "capture/session.hpp"
#include "commands/capture_road.hpp"
#include "diag/diag.hpp"
#include "record/work_files.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"

namespace commands {

namespace {

// Guards the slot below. start_world() hands out a copy, so callbacks are run without this lock
// held.
std::mutex g_start_mutex;
StartWorld& start_slot() {
  static StartWorld world;
  return world;
}

// Set by "Record anyway" and not cleared here, so the refusal question is not put again while the
// process lives.
std::atomic<bool> MICROPHONE_REFUSAL_READ{false};

// Without a post_main the task is dropped, so nothing may wait for a posted task without a time
// limit.
void post(const RecordingWorld& w, std::function<void()> task) {
  if (w.post_main) w.post_main(std::move(task));
}

void border_down(const RecordingWorld& w) {
  post(w, [w] {
    if (w.close_border) w.close_border();
  });
}

// A failed lookup counts as "not there", so free_name settles on a candidate instead of counting
// on for ever when the folder cannot be read.
bool exists_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec) && !ec;
}

// The microphone decision: the value of the recording's microphone option, or none when the
// person chose not to record.
std::optional<bool> microphone_decision(const settings::Settings& settings, const StartWorld& s) {
  bool on = settings.general.record_microphone;
  if (!on) return false;
  // Without a way to ask, access counts as allowed. "unknown" matches neither test below, so the
  // setting stands and the engine is asked for the microphone.
  const std::string access = s.microphone_access ? s.microphone_access() : "allowed";
  if (access == "refused" && !MICROPHONE_REFUSAL_READ.load()) {
    diag::log("the microphone is on in Settings and the system refuses it to Kinbolt: asking before recording");
    auto dialog = microphone_refused_question();
    // With nobody to ask, the answer is the Cancel button, which ends in "do not record".
    std::size_t answer = s.ask ? s.ask(dialog) : dialog.cancel;
    // An index past the last button gives an empty label, which matches no choice and so also
    // means "do not record".
    const std::string label = answer < dialog.buttons.size() ? dialog.buttons[answer].label : "";
    if (label == "Record anyway") {
      MICROPHONE_REFUSAL_READ.exchange(true);
      return true;
    }
    if (label == "Open Settings") {
      auto opened = s.open_microphone_settings ? s.open_microphone_settings()
                                               : std::expected<void, std::string>(std::unexpected("no opener"));
      if (!opened) diag::log("the system's microphone settings would not open: " + opened.error());
    }
    // "Open Settings" ends here too: this start is given up, and the person records again after
    // changing the permission.
    return std::nullopt;
  }
  if (access == "not_asked") {
    diag::log("nobody has been asked about the microphone yet: the system asks before the countdown");
    // Only an unanswered question turns the microphone off, and for this recording alone; the
    // setting is not changed.
    if (s.ask_microphone && !s.ask_microphone()) {
      diag::log("nobody answered the system's question about the microphone: recording without it");
      on = false;
    }
  }
  return on;
}

}  // namespace

void set_start_world(StartWorld world) {
  std::lock_guard lock(g_start_mutex);
  start_slot() = std::move(world);
}

StartWorld start_world() {
  std::lock_guard lock(g_start_mutex);
  return start_slot();
}

// Picks the nearest offered length: 2 gives 3, 4 lies midway between 3 and 5 and gives 3, 7 gives
// 5, and 8 gives 10.
std::uint32_t countdown_length(std::uint32_t setting) {
  if (setting <= 1) return 0;
  if (setting <= 4) return 3;
  if (setting <= 7) return 5;
  return 10;
}

// Counts up from the plain name. If "A.mp4" exists and "A (2).mp4" has only its work file, the
// result is "A (3).mp4".
std::filesystem::path free_name(const std::filesystem::path& folder, const std::string& stem) {
  for (std::uint64_t n = 1;; ++n) {
    auto name = n == 1 ? fmt::format("{}.mp4", stem) : fmt::format("{} ({}).mp4", stem, n);
    auto candidate = folder / name;
    if (!exists_quietly(candidate) && !exists_quietly(record::partial_path(candidate))) return candidate;
  }
}

// A failed listing passes its own error on unchanged; the two texts made here are logged as well
// as returned.
std::expected<capture::DisplayInfo, std::string> display_after_count(
    const std::expected<std::vector<capture::DisplayInfo>, std::string>& listed, const capture::DisplayInfo& chosen,
    const capture::Rect& a) {
  if (!listed) return std::unexpected(listed.error());
  std::string text;
  auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& d) { return d.id == chosen.id; });
  if (found == listed->end()) {
    text = "The display you chose was disconnected during the countdown, so nothing was recorded.";
  } else {
    const auto& d = *found;
    // On a display at x 0 and 1920 wide, an area from -0.4 to 1920.4 still fits, while one that
    // starts at -0.6 does not. The slack absorbs rounding in the coordinates.
    if (a.x >= d.x - 0.5 && a.y >= d.y - 0.5 && a.x + a.width <= d.x + d.w + 0.5 && a.y + a.height <= d.y + d.h + 0.5) {
      return d;
    }
    text =
        "The display you chose changed during the countdown and the area no longer fits on it, so nothing was "
        "recorded.";
  }
  diag::log("recording countdown: " + text);
  return std::unexpected(text);
}

dialogs::Dialog microphone_refused_question() {
  dialogs::Dialog d;
  d.tone = dialogs::Tone::Warning;
  d.icon = "mic";
  d.title = "Kinbolt can’t use your microphone";
  d.text =
      "Linux isn’t letting Kinbolt use it. Switch Kinbolt on under Microphone in Settings, Privacy & Security, "
      "then record again.";
  d.buttons = {{"Record anyway", dialogs::Look::Aside},
               {"Cancel", dialogs::Look::Plain},
               {"Open Settings", dialogs::Look::Primary}};
  // Both are indexes into `buttons`, so reordering the buttons means changing them too.
  // microphone_decision compares the labels themselves, so a renamed button must be renamed there
  // as well.
  d.cancel = 1;
  d.default_button = 2;
  return d;
}

// Spaces around the id are trimmed, so " usb-1 " looks for "usb-1". A blank setting means the
// system default and returns without a lookup or a log line.
std::optional<std::string> mic_device(const settings::Settings& settings) {
  std::string id = settings.general.microphone_device;
  auto first = id.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  id = id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1);
  auto s = start_world();
  auto ids = s.microphone_ids ? s.microphone_ids() : std::vector<std::string>{};
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return id;
  diag::log(fmt::format("microphone {} is no longer connected; using the system default", id));
  return std::nullopt;
}

// Everything that can refuse or ask a question comes before the countdown is claimed. `display` is
// a copy because the countdown may replace it with the display's fresh details. No lock is held
// until the engine has started.
StartResult begin_recording(Recorder& r, const capture::Rect& area, capture::DisplayInfo display,
                            const std::function<void()>& before_count) {
  auto w = recording_world();
  auto s = start_world();
  const auto settings = w.load_settings ? w.load_settings() : settings::Settings{};

  auto folder =
      s.capture_dir
          ? s.capture_dir()
          : std::expected<std::filesystem::path, std::string>(std::unexpected(std::string("no captures folder")));
  if (!folder) return StartFailed{folder.error()};
  if (s.can_save_to && !s.can_save_to(*folder)) {
    return StartFailed{
        "Kinbolt can’t save recordings to your captures folder. Choose another folder in Settings, or "
        "check that you can add files to this one."};
  }
  auto microphone = microphone_decision(settings, s);
  if (!microphone) return Declined{};

  const std::uint32_t seconds = countdown_length(settings.general.record_countdown_seconds);
  bool claimed = false;
  if (seconds > 0) {
    // The exchange succeeds only while no countdown runs, so two starts cannot both count; the
    // loser gets a failure text rather than waiting.
    std::uint8_t expected = countdown::NONE;
    if (!countdown::RUNNING.compare_exchange_strong(expected, countdown::RECORDING)) {
      return StartFailed{"Another countdown is running. Record again when it ends."};
    }
    claimed = true;
    // Clears a cancel left from an earlier countdown, which would otherwise be taken for this one.
    countdown::CANCELLED = false;
  }
  // Every return after the claim has to call this, or later countdowns would be refused. The
  // `claimed` test keeps a start without a countdown from resetting a countdown that belongs to
  // someone else.
  auto release = [&claimed] {
    if (!claimed) return;
    countdown::RUNNING = countdown::NONE;
    countdown::CANCELLED = false;
  };

  if (seconds > 0) {
    // Runs before the border is posted, so whatever it posts, such as hiding the bar on a restart,
    // reaches the main thread's queue first.
    if (before_count) before_count();
    post(w, [s, display, area] {
      if (s.open_border) s.open_border(display, area, true);
    });
    diag::log(fmt::format("recording countdown: {}s", seconds));
    bool ran_out = s.count ? s.count(seconds, display) : true;
    if (!ran_out) {
      border_down(w);
      release();
      return Declined{};
    }
    // Displays can change while the count runs, so they are listed again. Without a lister the
    // chosen display stands in for the list, and only the fit of the area is tested.
    auto fresh = display_after_count(
        s.displays ? s.displays() : std::expected<std::vector<capture::DisplayInfo>, std::string>(std::vector{display}),
        display, area);
    if (!fresh) {
      border_down(w);
      release();
      return StartFailed{fresh.error()};
    }
    display = *fresh;
  }

  // The stem is asked for after the countdown, so a name built from the time tells when recording
  // began, not when it was requested.
  const std::string stem = s.now_stem ? s.now_stem() : std::string("Kinbolt");
  record::RecordingOptions options;
  options.path = free_name(*folder, stem);
  options.microphone_device = mic_device(settings);
  options.display = display;
  options.rect = area;
  options.fps = 30;
  options.hevc = false;
  options.system_audio = settings.general.record_system_audio;
  options.microphone = *microphone;
  options.reduce_microphone_noise = settings.general.reduce_microphone_noise;
  options.show_cursor = settings.general.record_cursor;
  options.show_clicks = settings.general.record_clicks;

  auto engine = s.start_engine ? s.start_engine(options)
                               : std::expected<std::unique_ptr<record::Recording>, record::RecordError>(
                                     std::unexpected(record::RecordError::of("no recording engine")));
  if (!engine) {
    // Only a countdown has opened the border by now; without one it is first opened in
    // after_start.
    if (seconds > 0) border_down(w);
    release();
    return StartFailed{engine.error().text()};
  }
  {
    // The active mutex is held from the test to the store, and the stop state changes under it, so
    // a reader that takes both never sees a recording without its Active phase. Keep the order
    // active, then stop, as the stop code does.
    std::lock_guard active(r.active.mutex);
    if (r.active.recording) {
      // Two starts raced past the first test: the running recording is never replaced.
      if (auto stopped = (*engine)->stop()) {
        std::error_code ec;
        std::filesystem::remove(*stopped, ec);
      }
      release();
      return StartFailed{"already recording"};
    }
    r.active.recording = std::move(*engine);
    {
      std::lock_guard stop(r.stop.mutex);
      // Session numbers skip 0 when they wrap: after the largest value comes 1, so a start never
      // hands out 0.
      r.stop.session = r.stop.session + 1 == 0 ? 1 : r.stop.session + 1;
      r.stop.phase = StopPhase::Active;
      r.stop.result.reset();
    }
    std::lock_guard last(r.last.mutex);
    // Kept for restart_recording, with the display as it was after the countdown.
    r.last.area = std::pair{area, display};
  }
  // Released only after the recording is stored, so there is no moment when neither the countdown
  // nor the recording shows as busy.
  release();
  return Started{display, settings.general.record_cursor};
}

// Declining is a success to the caller: nothing is shown and no error is returned, because the
// person made that choice.
std::expected<void, std::string> after_start(Recorder&, const capture::Rect& area, const StartResult& result) {
  auto w = recording_world();
  if (std::holds_alternative<Declined>(result)) {
    diag::log("no recording: the person chose not to record (the microphone's dialog, or Esc during the countdown)");
    return {};
  }
  if (const auto* failed = std::get_if<StartFailed>(&result)) {
    diag::log("recording failed to start: " + failed->text);
    // This prefix must stay equal to the text commit_recording builds. A stale selection is logged
    // and returned, but brings up no notice.
    if (!failed->text.starts_with("this selection belongs to a capture that is no longer active")) {
      // The kind of notice hangs on the word "permission" in the error text, so rewording an error
      // can change it.
      bool permission = failed->text.find("permission") != std::string::npos;
      post(w, [w, text = failed->text, permission] {
        if (w.report_failure) w.report_failure(text, permission);
      });
    }
    return std::unexpected(failed->text);
  }
  const auto& started = std::get<Started>(result);
  diag::log(fmt::format("recording started (the pointer is {})", started.pointer_shown ? "in it" : "left out"));
  auto s = start_world();
  // One task does all of this in order, so the event is sent after the attempt to open the bar
  // that listens for it. The border is opened again with `counting` false.
  post(w, [w, s, display = started.display, area] {
    if (w.tray_recording) w.tray_recording(true);
    if (s.open_border) s.open_border(display, area, false);
    if (s.open_bar) {
      auto opened = s.open_bar(display, area);
      if (opened) {
        diag::log(fmt::format("recording bar open: {}", w.bar_exists && w.bar_exists()));
      } else {
        diag::log("could not open recording bar: " + opened.error());
      }
    }
    if (w.emit_to) w.emit_to("recorder-bar", "recording-started", nullptr);
  });
  return {};
}

std::expected<void, std::string> commit_recording(Recorder& r, std::uint64_t generation, const capture::Rect& rect) {
  auto w = recording_world();
  // Shared with the posted task, because the wait below gives up after 2 seconds and the task may
  // still run after this function has returned.
  auto closed = std::make_shared<std::promise<void>>();
  auto closed_future = closed->get_future().share();
  // Overlays are asked to close before any check, so they go away even when the start is refused.
  post(w, [generation, closed] {
    auto world = capture_world();
    if (world.close_overlays_for) world.close_overlays_for(generation);
    closed->set_value();
  });
  auto& session = registry::get<session::Session>();
  StartResult result;
  if (rect.width < 1 || rect.height < 1) {
    result = StartFailed{"selection was empty"};
  } else if (is_recording(r) || recording_is_stopping(r)) {
    // The cheap refusals come first, so the session's display is claimed only when a recording
    // could start.
    result = StartFailed{"already recording"};
  } else if (auto display = session.claim_display(generation, rect); !display) {
    result = StartFailed{
        fmt::format("{} (gen {})", "this selection belongs to a capture that is no longer active", generation)};
  } else {
    result = begin_recording(r, rect, *display, [&session, generation, closed_future] {
      // Runs only when there is a countdown: the capture session ends before the count, and the
      // overlays get up to 2 seconds to close.
      session.clear(generation);
      (void)closed_future.wait_for(std::chrono::seconds(2));
    });
  }
  // Covers the paths that never ran the callback: a refusal, a declined start or a countdown of 0.
  session.clear(generation);
  return after_start(r, rect, result);
}

// The remembered area is read before the running recording is thrown away, so with nothing to
// repeat that recording goes on untouched. It is copied so that the lock is not held across the
// blocking steps.
std::expected<void, std::string> restart_recording(Recorder& r) {
  std::optional<std::pair<capture::Rect, capture::DisplayInfo>> last;
  {
    std::lock_guard lock(r.last.mutex);
    last = r.last.area;
  }
  if (!last) return std::unexpected(std::string("no recording to start again"));
  if (auto thrown = throw_away_recording(r, false); !thrown) return thrown;
  StartResult result;
  if (is_recording(r) || recording_is_stopping(r)) {
    result = StartFailed{"already recording"};
  } else {
    auto w = recording_world();
    // The bar stays up through the discard and is hidden only if a countdown follows; after_start
    // opens it again.
    result = begin_recording(r, last->first, last->second, [w] {
      post(w, [w] {
        if (w.bar_exists && w.bar_exists() && w.hide_bar) (void)w.hide_bar();
      });
    });
  }
  return after_start(r, last->first, result);
}

void trigger_record(Recorder& r) {
  if (is_recording(r)) {
    diag::log("record hotkey pressed while recording — stopping");
    // Stopping blocks until the file is written, so it gets a thread of its own instead of holding
    // up the shortcut's caller.
    threads::spawn_detached("recording stop", [&r] {
      if (auto done = stop_recording_blocking(r); !done) diag::log("hotkey stop failed: " + done.error());
    });
    return;
  }
  // is_recording is already false once a stop has been taken, so this second test is what keeps an
  // impatient key press from opening the overlay.
  if (recording_is_stopping(r)) {
    diag::log("record hotkey pressed while recording is finalising — ignored");
    return;
  }
  trigger(session::Mode::Record);
}

}  // namespace commands
