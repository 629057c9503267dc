/*
 * Runs the recording engine against the fake platform: a Rig starts a recording, hands in samples
 * as the stream would, moves the clock, and then reads what the fake writer was given and what the
 * log gained. The tests follow a recording from its start, through session opening, pauses, late
 * samples and failures, to stopping, mixing and placing the file. One test drives `handle` and
 * `end_at` on a bare Shared, and the last one checks FinishWatch alone. Sample times and the Rig's
 * clock count from the same origin, so a test about pauses or the stop must set the clock to match
 * its samples.
 */
#include "record/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "diag/diag.hpp"
#include "engine_fakes.hpp"
#include "mp4_boxes.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using engine_fakes::FakePlatform;
using record::Lane;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using namespace std::chrono_literals;

namespace {

std::string log_text() {
  auto path = diag::log_path();
  return path ? read_file(*path) : std::string();
}

// Nanoseconds in a millisecond: the tests speak in milliseconds, the samples carry nanoseconds.
constexpr std::int64_t MS = 1000000;

// An incomplete frame carries no payload and stands for an idle screen. Each complete one gets a
// payload of its own, so its address identifies the picture.
record::Sample frame(std::int64_t ms, bool complete = true) {
  record::Sample s;
  s.type = 0;
  s.pts_ns = ms * MS;
  s.duration_ns = 33 * MS;
  s.complete = complete;
  if (complete) s.payload = std::make_shared<record::Payload>();
  return s;
}

// The lane's number serves as the sample's type. The byte count per sound frame follows from the
// format: 16 bits is 2 bytes, times 2 channels for the computer's sound or 1 for the microphone.
record::Sample chunk(Lane lane, std::int64_t ms, std::int64_t duration_ms = 20) {
  record::Sample s;
  s.type = static_cast<int>(lane);
  s.pts_ns = ms * MS;
  s.duration_ns = duration_ms * MS;
  auto p = std::make_shared<record::Payload>();
  p->sound = record::SoundFormat{48000, lane == Lane::Sound ? 2u : 1u, 16, 12, lane == Lane::Sound ? 4u : 2u};
  s.payload = p;
  return s;
}

// A started recording on the fake platform, with a clock the test moves.
struct Rig {
  TempDir dir;
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  // Atomic because one test moves it from a second thread while the engine reads it. It starts at
  // 1000 s, far beyond the samples' few seconds, so a stop in a test that leaves the clock alone
  // cuts none of them off.
  std::atomic<record::Instant> clock{record::Instant{} + 1000s};
  record::RecordingOptions options;
  std::unique_ptr<record::Recording> recording;
  std::string log_mark;
  std::chrono::steady_clock::duration catch_up = 20ms;

  // The area has odd sides and lies on a display that starts at x = 1920, so a plain start already
  // exercises the even-size rule and the shift to the display's own coordinates.
  Rig() {
    options.path = dir / "Kinbolt 2026-01-02 10.11.12.mp4";
    options.display = capture::DisplayInfo{1920, 0, 1920, 1080, 1.0, 7, false};
    options.rect = {2000, 100, 641, 481};
    options.system_audio = true;
    options.microphone = true;
  }
  // `catch_up` is read when the recording starts; changing it later has no effect on that
  // recording.
  record::Timing timing() {
    record::Timing t;
    t.stream_stop = 50ms;
    t.watch_tick = 1ms;
    t.writer_bound = 200ms;
    t.catch_up = catch_up;
    return t;
  }
  // The log is marked first, so `new_log` includes what the start itself writes. The engine gets a
  // lambda that reads this Rig's clock, so the Rig must outlive the recording; `recording` is
  // declared after `clock` and is therefore destroyed before it.
  std::expected<std::unique_ptr<record::Recording>, record::RecordError> try_start() {
    log_mark = log_text();
    return record::start(options, platform, timing(), [this] { return clock.load(); });
  }
  // For tests that expect success. ASSERT_TRUE needs a function returning void, so tests that
  // expect a refusal call `try_start` and look at its error themselves.
  void start() {
    auto started = try_start();
    ASSERT_TRUE(started) << started.error().text();
    recording = std::move(*started);
  }
  void advance(std::chrono::steady_clock::duration d) { clock = clock.load() + d; }
  // The clock at `ms` on the samples' own clock.
  void at(std::int64_t ms) { clock = record::Instant{} + std::chrono::milliseconds(ms); }
  // Goes through the callback the engine gave the stream, so the recording must have been started.
  void send(const record::Sample& s) { platform->stream_made->deliver(s); }
  engine_fakes::WriterLog& writer() { return *platform->writer_log; }
  // Only the length of the mark counts. The `min` keeps `substr` from throwing if the log has
  // become shorter since.
  std::string new_log() { return log_text().substr(std::min(log_mark.size(), log_text().size())); }
};

}  // namespace

// Points times scale are brought to a whole number and then down to an even one: 101.4 gives 101
// and then 100, while 3.5 gives 4. The result is never below 2, even for a negative size, and a
// huge one stops at 4294967294, the largest even 32-bit value.
TEST(RecordingEngine, PixelRule) {
  struct Case {
    double points, scale;
    std::uint32_t pixels;
  } cases[] = {{1, 1, 2},  {1, 2, 2},   {641, 1, 640}, {481, 1, 480},          {101.4, 1, 100},  {0, 1, 2},
               {-5, 1, 2}, {2.5, 1, 2}, {3.5, 1, 4},   {1e12, 1, 4294967294u}, {960.25, 2, 1920}};
  for (const auto& c : cases) EXPECT_EQ(record::pixels(c.points, c.scale), c.pixels) << c.points << " @" << c.scale;
}

TEST(RecordingEngine, StartSizesTheAreaAndRefusesWhatItCannotRecord) {
  {
    Rig rig;
    rig.start();
    EXPECT_EQ(rig.writer().spec.width, 640u);
    EXPECT_EQ(rig.writer().spec.height, 480u);
    // The recording grows under a hidden partial name beside its target; the real name appears
    // only when the stop places the finished file.
    EXPECT_EQ(rig.writer().spec.file, rig.dir / ".kinbolt-partial-Kinbolt 2026-01-02 10.11.12.mp4");
    EXPECT_TRUE(rig.writer().spec.sound && rig.writer().spec.microphone);
    // Relative to the display, 2000 - 1920 = 80, and still 641 by 481: only the video's size is
    // made even, not the area taken from the screen.
    EXPECT_EQ(rig.platform->config.source_rect, (capture::Rect{80, 100, 641, 481}));
    EXPECT_EQ(rig.recording->notice(), std::nullopt);
  }
  {
    Rig rig;
    // A refused microphone does not prevent the recording. The lane is left out of both the writer
    // and the stream, and the user learns of it through the notice.
    rig.platform->microphone_allowed = false;
    rig.start();
    EXPECT_FALSE(rig.writer().spec.microphone);
    EXPECT_FALSE(rig.platform->config.capture_microphone);
    EXPECT_EQ(rig.recording->notice(), std::string(record::MICROPHONE_REFUSED_NOTICE));
    EXPECT_NE(rig.new_log().find("Kinbolt is not allowed the microphone: recording without it"), std::string::npos);
  }
  // Each case breaks a single step of the start. Apart from the missing permission, the platform's
  // own text must come through unchanged.
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    std::string error;
  } cases[] = {
      {"no access", [](FakePlatform& p) { p.access = false; }, "Screen Recording permission has not been granted"},
      {"display gone", [](FakePlatform& p) { p.display_error = "no display with id 7"; }, "no display with id 7"},
      {"writer", [](FakePlatform& p) { p.writer_error = "the encoder rejected the audio track"; },
       "the encoder rejected the audio track"},
      {"stream", [](FakePlatform& p) { p.stream_start_error = "no sound server"; }, "no sound server"},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.arrange(*rig.platform);
    auto started = rig.try_start();
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().text(), c.error) << c.name;
  }
  // Access is missing at first but granted when asked for, so the start has to look again after
  // its request instead of giving up on the first answer.
  Rig granted;
  granted.platform->access = false;
  granted.platform->granted_on_request = true;
  EXPECT_TRUE(granted.try_start());
}

// The first complete frame, at 1000 ms, opens the session. Sound that began earlier is dropped
// even when it arrives later, since nothing may precede the session's start. An idle frame has a
// time but no picture, so the engine appends the last picture again at that time, here at 1033 and
// 1066.
TEST(RecordingEngine, SessionStartsAtTheFirstCompleteFrameAndIdleFramesRepeatIt) {
  Rig rig;
  rig.start();
  rig.send(chunk(Lane::Sound, 900));  // before any picture: dropped
  rig.send(frame(950, false));        // idle with nothing to repeat: dropped
  rig.send(frame(1000));
  rig.send(chunk(Lane::Sound, 990));  // began before the session: dropped
  rig.send(chunk(Lane::Sound, 1010));
  rig.send(frame(1033, false));
  rig.send(frame(1066, false));
  rig.send(chunk(Lane::Microphone, 1020));
  record::Sample unknown;
  unknown.type = 5;  // not a lane
  unknown.pts_ns = 1100 * MS;
  rig.send(unknown);
  auto& w = rig.writer();
  EXPECT_EQ(w.session, 1000 * MS);
  EXPECT_EQ(w.times(Lane::Screen), (std::vector<std::int64_t>{1000 * MS, 1033 * MS, 1066 * MS}));
  // The repeats are recognised by address: the same payload has to be appended again, not an empty
  // one or a copy.
  std::vector<const record::Payload*> pictures;
  for (const auto& a : w.appended) {
    if (a.lane == Lane::Screen) pictures.push_back(a.payload);
  }
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_NE(pictures[0], nullptr);
  EXPECT_EQ(pictures[1], pictures[0]);  // the same picture again
  EXPECT_EQ(pictures[2], pictures[0]);
  EXPECT_EQ(w.times(Lane::Sound), (std::vector<std::int64_t>{1010 * MS}));
  EXPECT_EQ(w.times(Lane::Microphone), (std::vector<std::int64_t>{1020 * MS}));
  auto log = rig.new_log();
  EXPECT_NE(log.find("session opened at 1.000000s"), std::string::npos);
  EXPECT_NE(log.find("audio arriving as 48000 Hz, 2 ch, 16 bits, flags 0xc, 4 bytes/frame"), std::string::npos);
}

// What decides is when a sample was taken, not when it arrives. The pause covers 1060 up to but
// not including 11060: a chunk at 1060 is dropped, one at 11060 is kept. Whatever comes after it
// moves back by the 10 s, so the frame at 11070 lands on 1070.
TEST(RecordingEngine, APauseLeavesOutWhatWasTakenDuringItWhenEverItArrives) {
  // The sound hands its samples over late, by more than the whole pause: the first sample to
  // arrive after the resume was taken before the pause.
  Rig rig;
  rig.at(1000);
  rig.start();
  rig.send(frame(1000));
  rig.send(chunk(Lane::Sound, 1000));
  rig.send(frame(1033));
  rig.at(1060);
  rig.recording->pause();
  rig.advance(1s);
  rig.recording->pause();  // a second pause keeps the first one's start
  EXPECT_TRUE(rig.recording->is_paused());
  rig.send(frame(1066));               // taken during the pause
  rig.send(chunk(Lane::Sound, 1020));  // taken before it: kept, though it arrives now
  rig.at(11060);
  // The elapsed time stands still at the pause's start, 1060 - 1000 = 60 ms, although the clock
  // has moved on by 10 s.
  EXPECT_NEAR(rig.recording->elapsed(), 0.06, 1e-9);
  rig.recording->resume();
  rig.recording->resume();  // not paused: nothing
  rig.send(chunk(Lane::Sound, 1040));
  rig.send(chunk(Lane::Sound, 1060));        // taken during the pause
  rig.send(chunk(Lane::Sound, 5000));        // taken during the pause
  rig.send(chunk(Lane::Microphone, 11050));  // taken during the pause
  rig.send(frame(11070));
  rig.send(chunk(Lane::Sound, 11060));
  rig.send(chunk(Lane::Sound, 11080));
  rig.send(chunk(Lane::Microphone, 11060));
  rig.at(12060);
  // 12060 - 1000 is 11.06 s, less the 10 s paused.
  EXPECT_NEAR(rig.recording->elapsed(), 1.06, 1e-9);
  EXPECT_FALSE(rig.recording->is_paused());

  // Both lanes run on without a hole and without anything heard during the pause.
  auto& w = rig.writer();
  EXPECT_EQ(w.times(Lane::Screen), (std::vector<std::int64_t>{1000 * MS, 1033 * MS, 1070 * MS}));
  // The 1060 in this list is the chunk taken at 11060, moved back by the pause; the one really
  // taken at 1060 was dropped.
  EXPECT_EQ(w.times(Lane::Sound), (std::vector<std::int64_t>{1000 * MS, 1020 * MS, 1040 * MS, 1060 * MS, 1080 * MS}));
  EXPECT_EQ(w.times(Lane::Microphone), (std::vector<std::int64_t>{1060 * MS}));
  auto log = rig.new_log();
  EXPECT_NE(log.find("recording paused"), std::string::npos);
  EXPECT_NE(log.find("resumed after 10.00s paused"), std::string::npos);
  rig.recording->stop();
  EXPECT_NE(rig.new_log().find("3 begun while paused"), std::string::npos);
}

// A sample moves back only by the pauses that lie before it. The first lasts 1 s and the second 2
// s, so 2150 becomes 1150 and 4210 becomes 1210. The frame taken at 2180 arrives after both but
// follows only the first, and becomes 1180.
TEST(RecordingEngine, PausesOneAfterAnotherAddUp) {
  Rig rig;
  rig.at(1000);
  rig.start();
  rig.send(frame(1000));
  rig.at(1100);
  rig.recording->pause();
  rig.at(2100);
  rig.recording->resume();
  rig.send(frame(2150));  // 1.15 on the file's timeline
  rig.at(2200);
  rig.recording->pause();
  rig.at(4200);
  rig.recording->resume();
  rig.send(frame(2180));  // taken between the pauses, handed over after the second
  rig.send(frame(4210));  // 3 s of pauses before it
  EXPECT_EQ(rig.writer().times(Lane::Screen), (std::vector<std::int64_t>{1000 * MS, 1150 * MS, 1180 * MS, 1210 * MS}));
}

// The pause from 400 to 3000 takes 2600 ms off the frame at 3500, which leaves 900. The session
// must open at that shifted time: opened at 3500, it would start later than its own first picture.
TEST(RecordingEngine, APauseBeforeTheFirstFrameStartsTheFileAtThatFrame) {
  Rig rig;
  rig.at(400);
  rig.start();
  rig.recording->pause();
  rig.send(chunk(Lane::Sound, 500));
  rig.at(3000);
  rig.recording->resume();
  rig.send(frame(3500));
  auto& w = rig.writer();
  ASSERT_TRUE(w.session);
  ASSERT_EQ(w.times(Lane::Screen).size(), 1u);
  EXPECT_EQ(*w.session, w.times(Lane::Screen)[0]);
  EXPECT_EQ(*w.session, 900 * MS);
}

TEST(RecordingEngine, TheRecordingEndsWhereStopWasAskedForEverySource) {
  auto log = std::make_shared<engine_fakes::WriterLog>();
  record::Shared shared;
  shared.state.writer = std::make_unique<engine_fakes::FakeWriter>(log);
  // Tells the stop that there is a sound source whose samples it has to wait for.
  shared.state.sound_input = true;
  auto send = [&](const record::Sample& s) { record::handle(shared, s); };
  // The sound arrives 300 ms after it was heard.
  for (int ms = 1000; ms < 3000; ms += 100) send(frame(ms));
  for (int ms = 1000; ms < 2700; ms += 20) send(chunk(Lane::Sound, ms));
  // Holds back the rest until `end_at` has recorded the stop's time, so these samples arrive while
  // the stop is waiting. They run past 3000 ms on purpose, to show that what was taken later is
  // cut off.
  std::thread late([&] {
    for (;;) {
      {
        std::lock_guard lock(shared.mu);
        if (shared.state.end_at) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    for (int ms = 2700; ms < 3300; ms += 20) send(chunk(Lane::Sound, ms));
    for (int ms = 3000; ms < 3300; ms += 100) send(frame(ms));
  });
  // The limit of 10 s is far more than the late thread needs, so it is the sound catching up that
  // ends the wait.
  record::end_at(shared, record::Instant{} + 3000ms, 10s);
  // The stop went on once the sound had caught up with it.
  auto sound = log->times(Lane::Sound);
  ASSERT_FALSE(sound.empty());
  // The chunk at 2980 lasts 20 ms and so reaches the stop at 3000 exactly.
  EXPECT_GE(sound.back(), 2980 * MS);
  // Joining first makes sure that every late sample has been offered before the last times are
  // compared. Samples from 3000 on were refused, leaving 2980 as the last sound and 2900 as the
  // last frame.
  late.join();
  EXPECT_EQ(log->times(Lane::Sound).back(), 2980 * MS);
  EXPECT_EQ(log->times(Lane::Screen).back(), 2900 * MS);

  // A source that never catches up holds the stop no longer than its limit.
  record::Shared quiet;
  quiet.state.writer = std::make_unique<engine_fakes::FakeWriter>(std::make_shared<engine_fakes::WriterLog>());
  quiet.state.sound_input = true;
  record::handle(quiet, frame(1000));
  record::handle(quiet, chunk(Lane::Sound, 1000));
  auto began = std::chrono::steady_clock::now();
  record::end_at(quiet, record::Instant{} + 3000ms, 30ms);
  // Measured in real time and with ample room over the 30 ms limit, so a busy machine does not
  // fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_NE(log_text().find("a sound source did not catch up with the stop within 30 ms"), std::string::npos);
}

// A time equal to the lane's last one already counts as out of order; it has to be later. All five
// repeats are dropped and counted in the closing summary, but only three get a log line, which
// keeps a misbehaving source from flooding the log.
TEST(RecordingEngine, LateSamplesAreDroppedAndOnlyTheFirstThreeLogged) {
  Rig rig;
  rig.start();
  rig.send(frame(1000));
  for (int i = 0; i < 5; ++i) rig.send(frame(1000));
  rig.writer().not_ready[Lane::Screen] = true;
  rig.send(frame(1100));  // dropped without a word: its input is busy
  rig.writer().not_ready[Lane::Screen] = false;
  // The same time is accepted now, which shows that a sample dropped for a busy input does not
  // move the lane's last time forward.
  rig.send(frame(1100));
  EXPECT_EQ(rig.writer().times(Lane::Screen), (std::vector<std::int64_t>{1000 * MS, 1100 * MS}));
  auto log = rig.new_log();
  std::string line = "dropped an out-of-order video sample: 1.000000s after 1.000000s";
  auto first = log.find(line);
  ASSERT_NE(first, std::string::npos);
  std::size_t count = 0;
  for (auto at = first; at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 3u);
  rig.recording->stop();
  EXPECT_NE(rig.new_log().find("5 out of order"), std::string::npos);
}

// A refused append becomes the recording's failure, naming the lane and the writer's error, and is
// logged once although two chunks are refused. A stream that stops by itself then takes the place
// of that failure, and its first reason stands against a later one.
TEST(RecordingEngine, FailuresWhileRecording) {
  Rig rig;
  rig.start();
  rig.send(frame(1000));
  rig.writer().refuse[Lane::Microphone] = true;
  rig.writer().error = "No space left on device";
  rig.send(chunk(Lane::Microphone, 1010));
  rig.send(chunk(Lane::Microphone, 1030));
  EXPECT_EQ(rig.recording->failure(), "the recording could not be written (microphone: No space left on device)");
  auto log = rig.new_log();
  EXPECT_NE(log.find("microphone append refused: No space left on device"), std::string::npos);
  auto line = log.find("microphone append refused");
  // The search starts 30 characters on, beyond the first "microphone append refused", so it can
  // find only a second message.
  EXPECT_EQ(log.find("append refused", line + 30), std::string::npos);

  rig.platform->stream_made->fail("the sound server went away");
  rig.platform->stream_made->fail("later");
  EXPECT_EQ(rig.recording->failure(), "the sound server went away");
  EXPECT_NE(rig.new_log().find("recording stream stopped: the sound server went away"), std::string::npos);
}

TEST(RecordingEngine, StopHoldsTheLastPictureAndPlacesTheFile) {
  Rig rig;
  rig.start();
  // The target name is already taken, so the recording has to be saved under a numbered name, "
  // (2)", instead of replacing that file.
  write_file(rig.options.path, "someone else's");
  rig.send(frame(1000));
  rig.send(frame(1033));
  rig.send(chunk(Lane::Microphone, 1000));
  // 102 chunks, from 1000 to 3020. With the one taken at 3040 that arrives during the stop they
  // make the 103 in the log.
  for (int ms = 1000; ms <= 3020; ms += 20) rig.send(chunk(Lane::Sound, ms));
  // Stop is asked at 3.05 s; what the stream hands over after that was taken later.
  rig.at(3050);
  // Delivered after the stop was asked at 3050. The chunk at 3040 was taken before that and is
  // kept; the chunk at 3060 and the frame at 3066 are not.
  rig.platform->stream_made->on_stop = [&rig] {
    rig.send(chunk(Lane::Sound, 3040));
    rig.send(chunk(Lane::Sound, 3060));
    rig.send(frame(3066));
  };
  // Returning true means that the scratch file holds the finished mix, so its contents, "mixed",
  // are what the saved file must show.
  rig.platform->mixer = [](const fs::path& work, const fs::path& scratch) -> std::expected<bool, std::string> {
    EXPECT_TRUE(fs::exists(work));
    write_file(scratch, "mixed");
    return true;
  };
  auto saved = rig.recording->stop();
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(*saved, rig.dir / "Kinbolt 2026-01-02 10.11.12 (2).mp4");
  EXPECT_EQ(read_file(*saved), "mixed");
  auto& w = rig.writer();
  // The last real picture is at 1033 but the sound runs on to 3040, so the picture is appended
  // once more there. That is the third video sample in the log, and 3040 - 1000 gives its 2.04 s.
  EXPECT_EQ(w.times(Lane::Screen).back(), 3040 * MS);
  EXPECT_EQ(w.session_end, 3040 * MS);
  EXPECT_EQ(w.finished_lanes, (std::vector<Lane>{Lane::Screen, Lane::Sound, Lane::Microphone}));
  auto log = rig.new_log();
  EXPECT_NE(log.find("held the last picture to 2.04s, where the sound ends"), std::string::npos);
  EXPECT_NE(log.find("finishing recording: 3 video, 103 audio samples, 1 microphone, 0 idle frames repeated, 0 begun "
                     "while paused, 0 out of order"),
            std::string::npos);
  EXPECT_NE(log.find("mixed the microphone into the computer's sound: one sound track ("), std::string::npos);
  EXPECT_NE(log.find("recorded 3 frames -> " + saved->string()), std::string::npos);
  EXPECT_EQ(rig.platform->mixes, 1);
  EXPECT_FALSE(fs::exists(rig.dir / ".kinbolt-partial-mix-Kinbolt 2026-01-02 10.11.12.mp4"));

  auto again = rig.recording->stop();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "not recording");
}

TEST(RecordingEngine, StopWithoutATailOrAMixAndAFailedMixKeepsTheTracks) {
  {
    Rig rig;
    // With a single sound source there is nothing to mix, so the mixer must not be called. The
    // option has to be set before the start, which passes the options to the engine.
    rig.options.microphone = false;
    rig.start();
    rig.send(frame(1000));
    rig.send(chunk(Lane::Sound, 1040, 60));  // ends within 0.1 s of the picture
    ASSERT_TRUE(rig.recording->stop());
    EXPECT_EQ(rig.writer().times(Lane::Screen).size(), 1u);
    EXPECT_EQ(rig.new_log().find("held the last picture"), std::string::npos);
    EXPECT_EQ(rig.platform->mixes, 0);
  }
  {
    Rig rig;
    rig.start();
    rig.send(frame(1000));
    rig.send(chunk(Lane::Sound, 1000));
    rig.send(chunk(Lane::Microphone, 1000));
    // Fails after leaving a half-written scratch file. The stop must still succeed with the
    // writer's own file and clear the scratch away.
    rig.platform->mixer = [](const fs::path&, const fs::path& scratch) -> std::expected<bool, std::string> {
      write_file(scratch, "half");
      return std::unexpected(std::string("the mixed copy stopped making progress"));
    };
    auto saved = rig.recording->stop();
    ASSERT_TRUE(saved);
    EXPECT_EQ(read_file(*saved), "written");
    EXPECT_NE(rig.new_log().find("the sound was not mixed, the recording keeps its two tracks: the mixed copy stopped "
                                 "making progress"),
              std::string::npos);
    // Exactly one entry is left in the directory, the saved recording: neither the partial nor the
    // scratch file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(rig.dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(RecordingEngine, StopFailures) {
  {
    Rig rig;
    rig.start();
    // The fake writer creates its file only in `finish`, which must not be called here, so the
    // test puts one in place to see that a recording without frames removes it.
    write_file(rig.writer().spec.file, "started");
    rig.send(chunk(Lane::Sound, 1000));
    auto r = rig.recording->stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the recording produced no frames");
    EXPECT_FALSE(fs::exists(rig.writer().spec.file));
    EXPECT_FALSE(rig.writer().finish_called);
  }
  {
    Rig rig;
    rig.start();
    rig.send(frame(1000));
    // Once frames were written, a failed encoder does not cost the user the data: the partial file
    // stays, and the log says where.
    rig.writer().error = "the encoder ran out of memory";
    auto r = rig.recording->stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the encoder ran out of memory");
    EXPECT_NE(rig.new_log().find("encoder failed; partial left at " + rig.writer().spec.file.string()),
              std::string::npos);
    EXPECT_TRUE(fs::exists(rig.writer().spec.file));
  }
  {
    // A writer that never calls back: the stop gives up at its bound with the writer's text.
    Rig rig;
    rig.start();
    // An error from stopping the stream is only logged; the stop goes on to finish the file.
    rig.platform->stream_made->stop_error = "the grabber lost its display";
    rig.send(frame(1000));
    rig.writer().never_finishes = true;
    // The fake clock stands still, so only the bound in real time ends the wait: move it on.
    std::atomic<bool> run{true};
    std::thread clock([&] {
      while (run) {
        rig.advance(5s);
        std::this_thread::sleep_for(1ms);
      }
    });
    auto r = rig.recording->stop();
    // The flag is cleared before the join, which would otherwise wait forever. Both come before
    // the ASSERT, because that may return early, and destroying a thread still joinable ends the
    // program.
    run = false;
    clock.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the encoder did not finish");
    auto log = rig.new_log();
    EXPECT_NE(log.find("stopCapture reported: the grabber lost its display"), std::string::npos);
    EXPECT_NE(log.find("the encoder is still finishing; Stop keeps waiting for it"), std::string::npos);
  }
}

// The watch remembers when the file last changed, so each test step asks about a time no earlier
// than the changes it has already seen.
TEST(RecordingEngine, FinishWatchGivesSlowDisksTheirTime) {
  TempDir dir;
  auto file = dir / "w.mp4";
  record::Instant t0{};
  auto watch = record::FinishWatch::on(file, t0);
  // The first 30 seconds always, whatever the writer says.
  EXPECT_TRUE(watch.still_finishing(false, t0 + 29s));
  EXPECT_FALSE(watch.still_finishing(false, t0 + 30s));
  // A file that keeps growing for 45 s: kept waiting.
  for (int s = 1; s <= 45; ++s) {
    // One byte longer each second, so every look finds a changed file. Beyond the first 30 seconds
    // only this growth keeps the wait alive.
    write_file(file, std::string(static_cast<std::size_t>(s), 'x'));
    EXPECT_TRUE(watch.still_finishing(true, t0 + std::chrono::seconds(s))) << s;
  }
  // Then it stops changing: one more minute.
  EXPECT_TRUE(watch.still_finishing(true, t0 + 104s));
  // The last change was seen at 45 s, and the minute granted after it is over at 45 + 60 = 105.
  EXPECT_FALSE(watch.still_finishing(true, t0 + 105s));
  // And never beyond 30 minutes.
  write_file(file, "changed");
  // The file has just changed, which would normally earn another minute, but at 1800 s the overall
  // limit wins.
  EXPECT_FALSE(watch.still_finishing(true, t0 + 1800s));
}
