// Starting and stopping recordings against a recording that writes a real file: the stop
// lifecycle with its phases, events and follow-up steps, discarding, quitting while a stop
// runs, and the start's folder, microphone, countdown, display and naming rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "capture/countdown.hpp"
#include "commands/recording_start.hpp"
#include "commands/recording_stop.hpp"
#include "record/work_files.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using namespace test_support;
using commands::StopPhase;

// A recording whose stop writes its file, or fails, optionally after being let go.
struct Script {
  // A test may set these optionals before or after a start, because the fake reads them at the
  // moment it is asked. They stay set for later recordings of the same test until the test changes
  // them.
  std::optional<std::string> failure;
  std::optional<std::string> notice;
  std::optional<std::string> stop_error;
  // The fake's stop() holds this while it counts and waits, and release() takes it to change hold.
  std::mutex mutex;
  std::condition_variable go;
  bool hold = false;  // stop waits until released
  // Counted on entry to the fake's stop(), so a stop that fails or is still held back counts too.
  // Tests use it to prove that several callers led to one stop.
  int stops = 0;
  // Clearing hold under the mutex matters: otherwise the change could fall between the waiter's
  // check and its sleep, and the notification would be missed.
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    go.notify_all();
  }
};

// Each successful start gets a new object, but they share the fixture's Script, so one setting
// steers the recordings of a whole test. Shared ownership also keeps the Script alive for a stop
// that runs on another thread.
class FakeRecording final : public record::Recording {
 public:
  FakeRecording(std::filesystem::path path, std::shared_ptr<Script> script)
      : path_(std::move(path)), s_(std::move(script)) {}
  // Counts, waits if held, then either returns the scripted error without touching the disk or
  // writes a tiny real file. The file has to be real because tests check that it exists, that its
  // name is taken and that discarding removes it.
  std::expected<std::filesystem::path, record::RecordError> stop() override {
    std::unique_lock lock(s_->mutex);
    ++s_->stops;
    // The wait gives the mutex up while it sleeps, which is what lets release() get in. With hold
    // false the condition is already met and the stop passes straight through.
    s_->go.wait(lock, [this] { return !s_->hold; });
    if (s_->stop_error) return std::unexpected(record::RecordError::of(*s_->stop_error));
    write_file(path_, "mp4");
    return path_;
  }
  double elapsed() override { return 4.5; }
  void pause() override { paused_ = true; }
  void resume() override { paused_ = false; }
  bool is_paused() override { return paused_; }
  std::optional<std::string> failure() override { return s_->failure; }
  std::optional<std::string> notice() override { return s_->notice; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<Script> s_;
  bool paused_ = false;
};

// What the commands did to the world.
struct Seen {
  // Guards both lists, since a stop may add steps from another thread while the test reads them.
  std::mutex mutex;
  std::vector<std::string> events;  // "label event"
  std::vector<std::string> steps;   // tray, border, bar, trash, player, upload, count, report
  // The answer that bar_exists gives, read at the time of the call, so a test can take the bar
  // away in the middle of a recording.
  bool bar = true;
  // The list passed in has to be one of this object's own two, because the lock covers nothing
  // else.
  void add(std::vector<std::string>& to, std::string what) {
    std::lock_guard lock(mutex);
    to.push_back(std::move(what));
  }
  // Hands back a copy made under the lock, so the caller can search and compare it while further
  // steps arrive.
  std::vector<std::string> copy(const std::vector<std::string>& of) {
    std::lock_guard lock(mutex);
    return of;
  }
};

// GoogleTest builds a new fixture for each test, so session numbers, settings and recorded steps
// start afresh. The members are the knobs of the fake worlds: the callbacks read them when called,
// not when SetUp installs them.
struct Fixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  settings::Settings settings;
  commands::Recorder r;
  // One display, 1280 by 800 at scale 1.0. The starts use the first entry, so the list must not be
  // empty.
  std::vector<capture::DisplayInfo> displays{{0, 0, 1280, 800, 1.0, 7, true}};
  std::vector<std::string> ids;
  std::string access = "allowed";
  // Index of the button the fake dialog presses. The default 1 cancels, so a question the test did
  // not expect declines the start instead of slipping through.
  std::size_t answer = 1;
  // False plays a countdown that ended before its time, which makes the start come back as
  // Declined.
  bool count_runs_out = true;
  // Options of the starts the engine accepted. A start refused through engine_error is not in
  // here.
  std::vector<record::RecordingOptions> started;
  std::optional<std::string> engine_error;
  bool uploading = false;

  // Installs both fake worlds with the quietest settings: no countdown, and the bar stays after a
  // save. Tests change the settings from there, also between two recordings.
  void SetUp() override {
    settings.general.after_recording = settings::AfterRecording::Bar;
    settings.general.record_countdown_seconds = 0;
    commands::RecordingWorld w;
    // Callbacks that hold this copy own the Seen together with the fixture. Those that capture
    // this instead depend on TearDown removing them in time.
    auto s = seen;
    // Runs the task at once on the calling thread. The tests have no main loop, so a queued task
    // would never run.
    w.post_main = [](std::function<void()> task) { task(); };
    w.emit_to = [s](std::string_view label, std::string_view event, const nlohmann::json&) {
      s->add(s->events, std::string(label) + " " + std::string(event));
    };
    w.tray_recording = [s](bool on) { s->add(s->steps, on ? "tray recording" : "tray idle"); };
    // Resuming records the same words as starting, so "tray recording" alone does not tell the two
    // apart.
    w.tray_paused = [s](bool paused) { s->add(s->steps, paused ? "tray paused" : "tray recording"); };
    w.close_border = [s] { s->add(s->steps, "border closed"); };
    w.bar_exists = [s] { return s->bar; };
    w.hide_bar = [s]() -> std::expected<void, std::string> {
      s->add(s->steps, "bar hidden");
      return {};
    };
    // Really removes the file, which lets a test check that it is gone and frees the name for the
    // next recording. Only the file name is recorded, since the temporary folder differs from run
    // to run.
    w.to_trash = [s](const std::filesystem::path& p) -> std::expected<void, std::string> {
      s->add(s->steps, "trash " + p.filename().string());
      std::filesystem::remove(p);
      return {};
    };
    w.report_failure = [s](std::string text, bool permission) {
      s->add(s->steps, std::string(permission ? "permission: " : "report: ") + text);
    };
    // Reports the player as opened straight away. What waits for that call, such as hiding the
    // bar, is therefore recorded after the player step.
    w.open_player = [s](const std::filesystem::path& p, std::function<void()> opened) {
      s->add(s->steps, "player " + p.filename().string());
      opened();
    };
    w.start_upload = [s](const std::filesystem::path&) -> std::expected<void, std::string> {
      s->add(s->steps, "upload");
      return {};
    };
    w.uploading = [this](const std::filesystem::path&) { return uploading; };
    w.load_settings = [this] { return settings; };
    w.count_usage = [s](std::string_view counter) { s->add(s->steps, "count " + std::string(counter)); };
    commands::set_recording_world(w);

    commands::StartWorld st;
    // The error is checked before the options are stored, so started lists accepted starts only.
    // The path in the options is the one the fake later writes to.
    st.start_engine = [this](const record::RecordingOptions& o)
        -> std::expected<std::unique_ptr<record::Recording>, record::RecordError> {
      if (engine_error) return std::unexpected(record::RecordError::of(*engine_error));
      started.push_back(o);
      return std::make_unique<FakeRecording>(o.path, script);
    };
    st.displays = [this]() -> std::expected<std::vector<capture::DisplayInfo>, std::string> { return displays; };
    st.count = [this, s](std::uint32_t seconds, const capture::DisplayInfo&) {
      s->add(s->steps, "count " + std::to_string(seconds) + "s");
      return count_runs_out;
    };
    st.open_border = [s](const capture::DisplayInfo&, const capture::Rect&, bool counting) {
      s->add(s->steps, counting ? "border counting" : "border recording");
    };
    st.open_bar = [s](const capture::DisplayInfo&, const capture::Rect&) -> std::expected<void, std::string> {
      s->add(s->steps, "bar open");
      return {};
    };
    st.microphone_ids = [this] { return ids; };
    st.microphone_access = [this] { return access; };
    st.ask_microphone = [] { return true; };
    st.ask = [this, s](dialogs::Dialog d) {
      s->add(s->steps, "asked: " + d.title);
      return answer;
    };
    st.open_microphone_settings = []() -> std::expected<void, std::string> { return std::unexpected("none here"); };
    st.capture_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return dir.path(); };
    st.can_save_to = [](const std::filesystem::path&) { return true; };
    // A fixed stem makes file names predictable. It also makes recordings of one test compete for
    // the same name while an earlier file is still in the folder.
    st.now_stem = [] { return std::string("Kinbolt 2026-12-16 19.22.50"); };
    commands::set_start_world(st);
  }

  // The worlds are global and some of their callbacks point into this fixture, so they are
  // replaced by empty ones before it is destroyed.
  void TearDown() override {
    commands::set_recording_world({});
    commands::set_start_world({});
  }

  // The callback marks the moment before a countdown. The expected steps of the tests show it only
  // where a count follows; with a countdown of 0 it leaves no entry.
  commands::StartResult begin(capture::Rect area = {100, 100, 400, 300}) {
    return commands::begin_recording(r, area, displays[0], [this] { seen->add(seen->steps, "before count"); });
  }

  // Starts without calling after_start, so no step for the tray, the recording border or the bar
  // appears. A failed ASSERT here marks the test as failed but leaves only this helper; the test
  // body goes on.
  void start_one() {
    auto result = begin();
    ASSERT_TRUE(std::holds_alternative<commands::Started>(result));
  }

  std::vector<std::string> events() { return seen->copy(seen->events); }
  std::vector<std::string> steps() { return seen->copy(seen->steps); }
  // Drops what was recorded so far, so that the next expectation can list exactly what one command
  // did.
  void forget() {
    std::lock_guard lock(seen->mutex);
    seen->events.clear();
    seen->steps.clear();
  }
};

using RecordingLife = Fixture;
using RecordingStart = Fixture;

TEST_F(RecordingLife, StatusBeforeAnyRecordingReadsIdle) {
  // The whole text is compared, which fixes the key names, their order and the nulls that stand
  // for "nothing yet". Session 0 means that no recording has been started.
  EXPECT_EQ(commands::to_json(commands::recording_status(r)).dump(),
            R"({"recording":false,"paused":false,"elapsed":0.0,"failure":null,"notice":null,"sessionId":0,)"
            R"("phase":"idle","result":null})");
  EXPECT_FALSE(commands::toggle_recording_pause(r));
  EXPECT_TRUE(steps().empty()) << "no recording: the tray is left alone";
  // With nothing to save, quitting is Settled and not Lost: nothing went missing.
  EXPECT_EQ(commands::finalize_for_quit(r, 50ms).kind, commands::QuitOutcome::Kind::Settled);
}

TEST_F(RecordingLife, AStopSavesOnceAndTellsTheBarAndTheHistory) {
  start_one();
  auto status = commands::recording_status(r);
  EXPECT_TRUE(status.recording);
  EXPECT_EQ(status.session, 1u);
  EXPECT_EQ(status.phase, StopPhase::Active);
  // The recording is still paused when it is stopped below, so this also covers stopping out of a
  // pause.
  EXPECT_TRUE(commands::toggle_recording_pause(r));
  EXPECT_EQ(commands::recording_paused(r), std::optional<bool>(true));
  forget();

  // The first stop takes the recording out of the recorder. The second finds none and returns an
  // error, and the count of stops further down stays at 1.
  auto first = commands::stop_recording_blocking(r);
  auto second = commands::stop_recording_blocking(r);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(std::filesystem::path(*first), dir / "Kinbolt 2026-12-16 19.22.50.mp4");
  EXPECT_TRUE(std::filesystem::exists(*first));
  EXPECT_EQ(second.error(), "not recording");
  // The order counts: the bar hears that the stop began before it gets the result, and the history
  // is told after that.
  EXPECT_EQ(events(), (std::vector<std::string>{"recorder-bar recording-stopping", "recorder-bar recording-stop-result",
                                                "history history-changed"}));
  EXPECT_EQ(steps(), (std::vector<std::string>{"tray idle", "border closed", "count recordings"}));
  status = commands::recording_status(r);
  EXPECT_FALSE(status.recording);
  // The phase stays at Result after the save, so a bar that asks late can still read the path.
  EXPECT_EQ(status.phase, StopPhase::Result);
  EXPECT_EQ(status.result->path, *first);
  EXPECT_EQ(script->stops, 1);
}

TEST_F(RecordingLife, AFailedStopKeepsItsErrorAndCountsAFailure) {
  start_one();
  // Setting this after the start is enough, since the fake looks at it only when it is stopped.
  script->stop_error = "the writer failed";
  forget();
  EXPECT_EQ(commands::stop_recording_blocking(r).error(), "the writer failed");
  auto status = commands::recording_status(r);
  EXPECT_EQ(status.phase, StopPhase::Result);
  EXPECT_EQ(commands::to_json(*status.result).dump(),
            R"({"path":null,"error":"the writer failed","streamFailure":null,"notice":null})");
  EXPECT_EQ(steps(), (std::vector<std::string>{"tray idle", "border closed", "count record_failed"}));
  // The two events are the stopping and the result. No file was added, so the history has nothing
  // to reload.
  EXPECT_EQ(events().size(), 2u) << "no history-changed";

  // Without a bar to show it, the failure goes to the user.
  start_one();
  // The error set above still applies. The failed stop wrote no file and left the recorder free,
  // so a second recording can start here.
  seen->bar = false;
  forget();
  (void)commands::stop_recording_blocking(r);
  EXPECT_EQ(steps().back(), "report: the writer failed");
}

TEST_F(RecordingLife, WhatFollowsASaveDependsOnTheSettingAndOnACleanStop) {
  using enum settings::AfterRecording;
  // One row: the setting, what the recording and the upload report, and the steps expected after
  // the three that every save here makes.
  struct Case {
    settings::AfterRecording after;
    std::optional<std::string> notice;
    bool uploading;
    bool upload_setting;
    std::vector<std::string> follow;
  };
  const std::string file = "Kinbolt 2026-12-16 19.22.50.mp4";
  // A notice cancels the follow-up in the last two rows: neither the player opens nor the bar
  // hides, so the bar stays with the result. Without a notice, Player opens the file first and
  // hides the bar after that.
  std::vector<Case> cases = {
      {Bar, std::nullopt, false, false, {}},
      {Nothing, std::nullopt, false, false, {"bar hidden"}},
      {Nothing, std::nullopt, true, true, {"upload"}},  // the bar stays to show the upload
      {Player, std::nullopt, false, false, {"player " + file, "bar hidden"}},
      {Player, "Recording without your microphone.", false, false, {}},
      {Nothing, "Recording without your microphone.", false, false, {}},
  };
  // The rows share one recorder, so a result left over from one row must not change what follows
  // the next.
  for (const auto& c : cases) {
    settings.general.after_recording = c.after;
    settings.general.upload_recordings = c.upload_setting;
    uploading = c.uploading;
    script->notice = c.notice;
    start_one();
    forget();
    ASSERT_TRUE(commands::stop_recording_blocking(r));
    auto all = steps();
    // Skipping three entries is valid because a successful stop records the tray, the border and
    // the usage count first, as the save test above pins down.
    std::vector<std::string> follow(all.begin() + 3, all.end());  // after tray, border, count
    EXPECT_EQ(follow, c.follow) << static_cast<int>(c.after) << " notice " << c.notice.has_value();
    // Without this the next row would be saved as "... (2).mp4" and its player step would not
    // match the expected name.
    std::filesystem::remove(dir / file);
  }
}

TEST_F(RecordingLife, DismissingHidesOnlyTheCurrentResult) {
  start_one();
  forget();
  // Session 1 is the current one, yet it is still recording. The call succeeds and does nothing,
  // as the count of hidden bars below confirms.
  EXPECT_TRUE(commands::recorder_dismiss_result(r, 1)) << "while recording";
  ASSERT_TRUE(commands::stop_recording_blocking(r));
  EXPECT_TRUE(commands::recorder_dismiss_result(r, 0)) << "an older session";
  auto so_far = steps();
  EXPECT_EQ(std::count(so_far.begin(), so_far.end(), "bar hidden"), 0);
  EXPECT_TRUE(commands::recorder_dismiss_result(r, 1));
  EXPECT_EQ(steps().back(), "bar hidden");
  // Dismissing hides the window but keeps the result, so the status still reports it.
  EXPECT_EQ(commands::recording_status(r).phase, StopPhase::Result);
  // Unlike dismissing, which accepts an old session silently, while_session answers one with an
  // error.
  EXPECT_EQ(commands::while_session(r, 0, [] { return std::expected<void, std::string>{}; }).error(),
            "that recording is no longer current");
}

TEST_F(RecordingLife, DiscardingMovesTheFileToTheTrashQuietly) {
  start_one();
  forget();
  ASSERT_TRUE(commands::throw_away_recording(r, true));
  // The fake writes its file only in stop(), so the trash step shows that discarding stops the
  // recording first. No usage count appears among the steps.
  EXPECT_EQ(steps(), (std::vector<std::string>{"tray idle", "border closed", "bar hidden",
                                               "trash Kinbolt 2026-12-16 19.22.50.mp4"}));
  EXPECT_TRUE(events().empty());
  // Back to Idle, not Result: a discarded recording leaves nothing to show.
  EXPECT_EQ(commands::recording_status(r).phase, StopPhase::Idle);
  EXPECT_FALSE(std::filesystem::exists(dir / "Kinbolt 2026-12-16 19.22.50.mp4"));
  EXPECT_EQ(commands::throw_away_recording(r, true).error(), "not recording");
}

TEST_F(RecordingLife, QuitWaitsForTheStopAndGivesUpAtItsLimit) {
  start_one();
  // Set before any stop runs, so the next one blocks inside the fake until release().
  script->hold = true;
  // The limit ends the waiting, not the saving: the held stop carries on while the caller is told
  // StillSaving.
  auto first = commands::finalize_for_quit(r, 100ms);
  EXPECT_EQ(first.kind, commands::QuitOutcome::Kind::StillSaving);
  EXPECT_TRUE(commands::recording_under_way(r));
  // A second call only waits: the recording was taken by the first.
  std::thread later([this] {
    // The delay makes it likely that the second call is already waiting when the stop is let go.
    // The test also holds if the release comes first, and 5 seconds leave ample room.
    std::this_thread::sleep_for(50ms);
    script->release();
  });
  auto second = commands::finalize_for_quit(r, 5s);
  later.join();
  EXPECT_EQ(second.kind, commands::QuitOutcome::Kind::Settled);
  EXPECT_EQ(script->stops, 1);
  EXPECT_EQ(commands::recording_status(r).phase, StopPhase::Result);
  auto done = steps();
  // The follow-up of a save ran although the stop was started by quitting.
  EXPECT_NE(std::find(done.begin(), done.end(), "count recordings"), done.end());

  // Nothing is held any more, so this stop ends at once with its error, and quitting reports Lost
  // together with the reason.
  script->stop_error = "disk full";
  start_one();
  auto lost = commands::finalize_for_quit(r, 5s);
  EXPECT_EQ(lost.kind, commands::QuitOutcome::Kind::Lost);
  EXPECT_EQ(lost.error, "disk full");
}

TEST(RecordingStartRules, CountdownSettingsRoundToTheOffers) {
  // The offers are 0, 3, 5 and 10, and the nearest wins: 7 is 2 from 5 and 3 from 10, so it
  // becomes 5, while 8 becomes 10. A tie goes down, so 4 gives 3. Values above 10 stay at 10.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> table = {{0, 0}, {1, 0}, {2, 3},  {3, 3},   {4, 3},
                                                                {5, 5}, {7, 5}, {8, 10}, {10, 10}, {99, 10}};
  for (auto [setting, counted] : table) EXPECT_EQ(commands::countdown_length(setting), counted) << setting;
}

TEST(RecordingStartRules, TheDisplayIsCheckedAgainAfterTheCount) {
  const capture::DisplayInfo chosen{0, 0, 1280, 800, 1.0, 7, true};
  // The area just reaches the far edges: 100 + 1180.4 is 1280.4 and 100 + 700.4 is 800.4. A
  // fraction of a unit past 1280 by 800 still has to count as fitting.
  const capture::Rect area{100, 100, 1180.4, 700.4};
  using Listed = std::expected<std::vector<capture::DisplayInfo>, std::string>;
  // Only the scale changed during the count. The result must be the newly listed display with 2.0,
  // not the one chosen earlier with 1.0.
  capture::DisplayInfo sharper = chosen;
  sharper.scale = 2.0;
  EXPECT_EQ(commands::display_after_count(Listed(std::vector{sharper}), chosen, area)->scale, 2.0);
  EXPECT_EQ(commands::display_after_count(Listed(std::vector<capture::DisplayInfo>{}), chosen, area).error(),
            "The display you chose was disconnected during the countdown, so nothing was recorded.");
  capture::DisplayInfo smaller = chosen;
  // A width of 1024 is less than the 1180.4 of the area alone, so it cannot fit.
  smaller.w = 1024;
  EXPECT_EQ(commands::display_after_count(Listed(std::vector{smaller}), chosen, area).error(),
            "The display you chose changed during the countdown and the area no longer fits on it, so nothing was "
            "recorded.");
  // When the displays cannot be listed, that error is passed on as it is and not turned into a
  // "disconnected" message.
  EXPECT_EQ(commands::display_after_count(Listed(std::unexpected("no X")), chosen, area).error(), "no X");
}

TEST_F(RecordingStart, TakenNamesAndTheirWorkFilesMoveTheNameOn) {
  const std::string stem = "Kinbolt 2026-12-16 19.22.50";
  write_file(dir / (stem + ".mp4"), "x");
  // For the second name only the work file exists, as while another recording is being written.
  // That is enough to count as taken, so the search goes on to (3).
  write_file(record::partial_path(dir / (stem + " (2).mp4")), "x");
  EXPECT_EQ(commands::free_name(dir.path(), stem), dir / (stem + " (3).mp4"));
  start_one();
  EXPECT_EQ(started.back().path, dir / (stem + " (3).mp4"));
}

TEST_F(RecordingStart, ACountdownRunsWithTheBorderAndEscapeDeclines) {
  // 4 is not on offer and counts as 3, which is why the step below reads "count 3s".
  settings.general.record_countdown_seconds = 4;
  start_one();
  EXPECT_EQ(steps(), (std::vector<std::string>{"before count", "border counting", "count 3s"}));
  EXPECT_EQ(countdown::RUNNING.load(), countdown::NONE) << "released";
  ASSERT_TRUE(commands::stop_recording_blocking(r));
  auto last = r.last.area;

  forget();
  count_runs_out = false;
  // An area unlike the first one, so that a declined start that stored its area would show up in
  // the comparison below.
  auto declined = begin({5, 5, 50, 50});
  EXPECT_TRUE(std::holds_alternative<commands::Declined>(declined));
  EXPECT_EQ(steps().back(), "border closed");
  EXPECT_EQ(r.last.area, last) << "the area of the last started recording stays";
  // Declining is a choice and not a failure, so after_start returns success.
  EXPECT_TRUE(commands::after_start(r, {}, declined));

  // Stands for a countdown that something else has claimed. A start must then fail instead of
  // counting alongside it.
  countdown::RUNNING = countdown::DELAYED;
  auto busy = begin();
  // The flag is global to the process and was set by the test itself, so it is cleared here before
  // later tests see it.
  countdown::RUNNING = countdown::NONE;
  EXPECT_EQ(std::get<commands::StartFailed>(busy).text, "Another countdown is running. Record again when it ends.");
}

TEST_F(RecordingStart, AFailedStartIsReportedAndARunningOneShown) {
  // With this text the failure is reported as a permission problem, which is what the "permission:
  // " prefix below checks.
  engine_error = "Screen Recording permission has not been granted";
  auto failed = begin();
  EXPECT_EQ(commands::after_start(r, {}, failed).error(), *engine_error);
  EXPECT_EQ(steps().back(), "permission: " + *engine_error);
  // The caller still gets the error text of a stale selection, but report_failure is not called,
  // so the one step so far remains the permission report.
  EXPECT_TRUE(commands::after_start(r, {},
                                    commands::StartFailed{"this selection belongs to a capture that is no "
                                                          "longer active (gen 4)"})
                  .error()
                  .size());
  EXPECT_EQ(steps().size(), 1u) << "a stale selection shows nothing";

  engine_error.reset();
  forget();
  auto ok = begin();
  EXPECT_TRUE(commands::after_start(r, {}, ok));
  // These steps come from after_start: begin alone adds none when there is no countdown.
  EXPECT_EQ(steps(), (std::vector<std::string>{"tray recording", "border recording", "bar open"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"recorder-bar recording-started"}));
  EXPECT_TRUE(std::holds_alternative<commands::StartFailed>(begin())) << "a running recording is never replaced";
  // The start that failed with engine_error is not listed, so the two entries are the running
  // recording and the refused one. The refusal therefore comes after the engine was asked.
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(RecordingStart, StartingAgainThrowsAwayTheRunningRecording) {
  // This error is for a recorder that has never recorded. After a finished recording the answer is
  // "not recording", as the end of the test shows.
  EXPECT_EQ(commands::restart_recording(r).error(), "no recording to start again");
  start_one();
  ASSERT_TRUE(commands::restart_recording(r));
  // The replacement is a session of its own, so calls that still carry session 1 no longer match.
  EXPECT_EQ(commands::recording_status(r).session, 2u);
  EXPECT_TRUE(commands::is_recording(r));
  auto s = steps();
  EXPECT_NE(std::find(s.begin(), s.end(), "trash Kinbolt 2026-12-16 19.22.50.mp4"), s.end());
  EXPECT_EQ(std::count(s.begin(), s.end(), "bar hidden"), 0) << "no countdown: the bar stays for the new recording";
  ASSERT_TRUE(commands::stop_recording_blocking(r));
  EXPECT_EQ(commands::restart_recording(r).error(), "not recording");
}

TEST_F(RecordingStart, TheMicrophoneDecision) {
  settings.general.record_microphone = true;
  // Stored with spaces around it, yet it has to match the listed "usb-mic" and reach the engine
  // trimmed.
  settings.general.microphone_device = "  usb-mic ";
  ids = {"usb-mic"};
  start_one();
  EXPECT_TRUE(started.back().microphone);
  EXPECT_EQ(started.back().microphone_device, std::optional<std::string>("usb-mic"));
  ASSERT_TRUE(commands::stop_recording_blocking(r));

  // The stored device is no longer listed, so from here on the recording has to fall back to no
  // particular device.
  ids.clear();
  access = "refused";
  answer = 1;  // Cancel
  forget();
  EXPECT_TRUE(std::holds_alternative<commands::Declined>(begin()));
  // The question is the only step: cancelling ends the start before a border or a countdown.
  EXPECT_EQ(steps(), (std::vector<std::string>{"asked: Kinbolt can’t use your microphone"}));
  answer = 0;  // Record anyway: asked once a run
  start_one();
  EXPECT_TRUE(started.back().microphone);
  EXPECT_EQ(started.back().microphone_device, std::nullopt) << "gone: the default input";
  ASSERT_TRUE(commands::stop_recording_blocking(r));
  forget();
  start_one();
  // Access is still refused here, so the silence comes from the earlier answer being remembered.
  EXPECT_TRUE(steps().empty()) << "not asked again in this run";
}

}  // namespace
