#include "record/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine_fakes.hpp"
#include "mp4_boxes.hpp"
#include "diag/diag.hpp"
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

constexpr std::int64_t MS = 1000000;

record::Sample frame(std::int64_t ms, bool complete = true) {
  record::Sample s;
  s.type = 0;
  s.pts_ns = ms * MS;
  s.duration_ns = 33 * MS;
  s.complete = complete;
  if (complete) s.payload = std::make_shared<record::Payload>();
  return s;
}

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
  std::atomic<record::Instant> clock{record::Instant{} + 1000s};
  record::RecordingOptions options;
  std::unique_ptr<record::Recording> recording;
  std::string log_mark;

  Rig() {
    options.path = dir / "Kinbolt 2026-01-02 10.11.12.mp4";
    options.display = capture::DisplayInfo{1920, 0, 1920, 1080, 1.0, 7, false};
    options.rect = {2000, 100, 641, 481};
    options.system_audio = true;
    options.microphone = true;
  }
  record::Timing timing() {
    record::Timing t;
    t.stream_stop = 50ms;
    t.watch_tick = 1ms;
    t.writer_bound = 200ms;
    return t;
  }
  std::expected<std::unique_ptr<record::Recording>, record::RecordError> try_start() {
    log_mark = log_text();
    return record::start(options, platform, timing(), [this] { return clock.load(); });
  }
  void start() {
    auto started = try_start();
    ASSERT_TRUE(started) << started.error().text();
    recording = std::move(*started);
  }
  void advance(std::chrono::steady_clock::duration d) { clock = clock.load() + d; }
  void send(const record::Sample& s) { platform->stream_made->deliver(s); }
  engine_fakes::WriterLog& writer() { return *platform->writer_log; }
  std::string new_log() { return log_text().substr(std::min(log_mark.size(), log_text().size())); }
};

}  // namespace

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
    EXPECT_EQ(rig.writer().spec.file, rig.dir / ".kinbolt-partial-Kinbolt 2026-01-02 10.11.12.mp4");
    EXPECT_TRUE(rig.writer().spec.sound && rig.writer().spec.microphone);
    EXPECT_EQ(rig.platform->config.source_rect, (capture::Rect{80, 100, 641, 481}));
    EXPECT_EQ(rig.recording->notice(), std::nullopt);
  }
  {
    Rig rig;
    rig.platform->microphone_allowed = false;
    rig.start();
    EXPECT_FALSE(rig.writer().spec.microphone);
    EXPECT_FALSE(rig.platform->config.capture_microphone);
    EXPECT_EQ(rig.recording->notice(), std::string(record::MICROPHONE_REFUSED_NOTICE));
    EXPECT_NE(rig.new_log().find("Kinbolt is not allowed the microphone: recording without it"), std::string::npos);
  }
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
  Rig granted;
  granted.platform->access = false;
  granted.platform->granted_on_request = true;
  EXPECT_TRUE(granted.try_start());
}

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

TEST(RecordingEngine, APauseLeavesNoHoleAndIsNotCounted) {
  Rig rig;
  rig.start();
  rig.send(frame(1000));
  rig.send(chunk(Lane::Sound, 1000));
  rig.send(frame(1033));
  rig.send(chunk(Lane::Sound, 1020));  // ends at 1.040
  rig.advance(2s);
  rig.recording->pause();
  rig.recording->pause();  // a second pause keeps the first one's start
  EXPECT_TRUE(rig.recording->is_paused());
  rig.send(frame(1066));  // the pause point: 1 ms after the last picture's end, 1.067
  rig.advance(10s);
  EXPECT_NEAR(rig.recording->elapsed(), 2.0, 1e-9);
  rig.send(chunk(Lane::Sound, 5000));
  rig.recording->resume();
  rig.recording->resume();                   // not paused: nothing
  rig.send(chunk(Lane::Sound, 11090, 20));   // the first sample after the resume
  rig.send(chunk(Lane::Microphone, 11080));  // began before the resume: dropped
  rig.send(frame(11100));
  rig.advance(1s);
  EXPECT_NEAR(rig.recording->elapsed(), 3.0, 1e-9);
  EXPECT_FALSE(rig.recording->is_paused());

  auto& w = rig.writer();
  auto sound = w.times(Lane::Sound);
  ASSERT_EQ(sound.size(), 3u);
  EXPECT_NEAR(sound[2], 1067 * MS, 1);  // 1 ms after the end of the last picture before the pause
  EXPECT_NEAR(w.times(Lane::Screen).back(), 1077 * MS, 1);
  EXPECT_TRUE(w.times(Lane::Microphone).empty());
  auto log = rig.new_log();
  EXPECT_NE(log.find("recording paused"), std::string::npos);
  EXPECT_NE(log.find("resumed after 10.02s paused"), std::string::npos);
  rig.recording->stop();
  EXPECT_NE(rig.new_log().find("1 begun while paused"), std::string::npos);
}

TEST(RecordingEngine, APauseBeforeTheFirstFrameStartsTheFileAtThatFrame) {
  Rig rig;
  rig.start();
  rig.recording->pause();
  rig.send(chunk(Lane::Sound, 500));
  rig.recording->resume();
  rig.send(frame(3500));
  auto& w = rig.writer();
  ASSERT_TRUE(w.session);
  ASSERT_EQ(w.times(Lane::Screen).size(), 1u);
  EXPECT_EQ(*w.session, w.times(Lane::Screen)[0]);
  EXPECT_EQ(*w.session, 500 * MS);
}

TEST(RecordingEngine, LateSamplesAreDroppedAndOnlyTheFirstThreeLogged) {
  Rig rig;
  rig.start();
  rig.send(frame(1000));
  for (int i = 0; i < 5; ++i) rig.send(frame(1000));
  rig.writer().not_ready[Lane::Screen] = true;
  rig.send(frame(1100));  // dropped without a word: its input is busy
  rig.writer().not_ready[Lane::Screen] = false;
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
  EXPECT_EQ(log.find("append refused", line + 30), std::string::npos);

  rig.platform->stream_made->fail("the sound server went away");
  rig.platform->stream_made->fail("later");
  EXPECT_EQ(rig.recording->failure(), "the sound server went away");
  EXPECT_NE(rig.new_log().find("recording stream stopped: the sound server went away"), std::string::npos);
}

TEST(RecordingEngine, StopHoldsTheLastPictureAndPlacesTheFile) {
  Rig rig;
  rig.start();
  write_file(rig.options.path, "someone else's");
  rig.send(frame(1000));
  rig.send(frame(1033));
  rig.send(chunk(Lane::Microphone, 1000));
  for (int ms = 1000; ms <= 3020; ms += 20) rig.send(chunk(Lane::Sound, ms));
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
  EXPECT_EQ(w.times(Lane::Screen).back(), 3020 * MS);
  EXPECT_EQ(w.session_end, 3020 * MS);
  EXPECT_EQ(w.finished_lanes, (std::vector<Lane>{Lane::Screen, Lane::Sound, Lane::Microphone}));
  auto log = rig.new_log();
  EXPECT_NE(log.find("held the last picture to 2.02s, where the sound ends"), std::string::npos);
  EXPECT_NE(log.find("finishing recording: 3 video, 102 audio samples, 1 microphone, 0 idle frames repeated, 0 begun "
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
    EXPECT_EQ(std::distance(fs::directory_iterator(rig.dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(RecordingEngine, StopFailures) {
  {
    Rig rig;
    rig.start();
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
    run = false;
    clock.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the encoder did not finish");
    auto log = rig.new_log();
    EXPECT_NE(log.find("stopCapture reported: the grabber lost its display"), std::string::npos);
    EXPECT_NE(log.find("the encoder is still finishing; Stop keeps waiting for it"), std::string::npos);
  }
}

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
    write_file(file, std::string(static_cast<std::size_t>(s), 'x'));
    EXPECT_TRUE(watch.still_finishing(true, t0 + std::chrono::seconds(s))) << s;
  }
  // Then it stops changing: one more minute.
  EXPECT_TRUE(watch.still_finishing(true, t0 + 104s));
  EXPECT_FALSE(watch.still_finishing(true, t0 + 105s));
  // And never beyond 30 minutes.
  write_file(file, "changed");
  EXPECT_FALSE(watch.still_finishing(true, t0 + 1800s));
}
