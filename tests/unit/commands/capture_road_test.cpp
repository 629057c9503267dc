// The capture road against the test back end: trigger, capture thread, watchdog, cancel,
// failure reports, and the commit that delivers to the clipboard, the captures folder and the
// record store.
#include "commands/capture_road.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../capture/png_support.hpp"
#include "capture/ahead.hpp"
#include "capture/output.hpp"
#include "capture/preview.hpp"
#include "capture/session.hpp"
#include "capture/state.hpp"
#include "commands/quick_capture.hpp"
#include "diag/diag.hpp"
#include "ocr/ocr.hpp"
#include "test_support.hpp"
#include "util/folders.hpp"
#include "util/registry.hpp"

namespace {

using namespace std::chrono_literals;

// Everything the road did to the world, for the checks.
struct Seen {
  // Guards the lists and counters below, because the road calls its world from the capture thread
  // and the watchdog as well as from the test.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::uint64_t, std::vector<capture::DisplayInfo>>> opened;
  std::vector<std::uint64_t> closed;
  std::vector<dialogs::Dialog> dialogs;
  std::vector<std::string> urls;
  std::vector<std::pair<std::string, nlohmann::json>> events;  // "label event" or "* event"
  std::vector<std::string> welcome;
  int sounds = 0;
  std::size_t answer = 0;  // the button every dialog is answered with

  // The predicate runs with the mutex held, so it may read the lists directly but must not call
  // anything that locks the same mutex. It is tested once more when the limit runs out, and the
  // result tells whether it held.
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, pred);
  }
};

// Keeps the last picture and text it accepted so that a test can read them back. Raw pixels are
// refused in every case, so a picture can arrive here only as PNG, which the tests then decode.
// With `refuse` set, both other writes fail before they store anything, and the earlier content
// and the text count stay as they were.
class KeptClipboard : public output::ClipboardWriter {
 public:
  std::expected<void, std::string> write_png(output::SharedPng png) override {
    if (refuse) return std::unexpected(std::string("the clipboard is gone"));
    std::lock_guard lock(mutex);
    last_png = *png;
    return {};
  }
  std::expected<void, std::string> write_pixels(const capture::Frame&) override {
    return std::unexpected(std::string("the clipboard is gone"));
  }
  std::expected<void, std::string> write_text(const std::string& text) override {
    if (refuse) return std::unexpected(std::string("the clipboard is gone"));
    std::lock_guard lock(mutex);
    last_text = text;
    ++texts;
    return {};
  }
  std::mutex mutex;
  bool refuse = false;
  std::vector<std::uint8_t> last_png;
  std::string last_text;
  int texts = 0;
};

// A recogniser that answers what it is told, after a while.
class TellingReader : public ocr::Recognizer {
 public:
  std::expected<std::vector<ocr::Line>, ocr::OcrError> lines(const ocr::Picture&) override {
    // The delay comes before the failure is looked at, so a failure can be slow too; the test of
    // the early card being closed needs that.
    std::this_thread::sleep_for(delay);
    if (failure) return std::unexpected(*failure);
    return answer;
  }
  std::expected<std::vector<ocr::Word>, ocr::OcrError> words(const ocr::Picture&) override { return {}; }
  std::chrono::milliseconds delay{0};
  std::optional<ocr::OcrError> failure;
  std::vector<ocr::Line> answer;
};

// A frame of a display whose pixel (x, y) is (x, y, display id, 255).
capture::Frame display_frame(std::uint32_t id, double x, std::uint32_t w, std::uint32_t h) {
  capture::Frame f;
  f.display = capture::DisplayInfo{x, 0, double(w), double(h), 1.0, id, x == 0};
  f.width = w;
  f.height = h;
  f.pixels.resize(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t i = 0; i < w; ++i) {
      auto* p = f.pixels.data() + (std::size_t(y) * w + i) * 4;
      // Coordinates are kept modulo 256, so on a 300 pixel wide display column 256 reads as 0
      // again. The areas the tests decode lie below that column, where the red value is the column
      // itself.
      p[0] = std::uint8_t(i);
      p[1] = std::uint8_t(y);
      p[2] = std::uint8_t(id);
      p[3] = 255;
    }
  }
  return f;
}

class CaptureRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    capture::manage_state();
    // Short enough that a test can sleep 400 ms and be sure that the watchdog's moment has passed.
    commands::set_watchdog_delay_for_tests(150ms);
    back_end = std::make_shared<capture::TestCapture>();
    back_end->frames = {display_frame(7, 0, 300, 200), display_frame(9, 300, 300, 200)};
    clipboard = std::make_shared<KeptClipboard>();
    output::set_clipboard_writer(clipboard);
    commands::CaptureWorld w;
    w.screen = back_end;
    // Runs the task at once on the thread that posts it, as there is no main loop here. What would
    // otherwise happen later on the main thread is therefore finished when post_main returns.
    w.post_main = [](std::function<void()> task) { task(); };
    // The callbacks hold the shared pointer and not the fixture, so one that is called late from
    // another thread still finds a living Seen.
    auto seen = this->seen;
    w.open_overlays = [seen](const std::vector<capture::DisplayInfo>& displays, std::uint64_t g) {
      std::lock_guard lock(seen->mutex);
      seen->opened.emplace_back(g, displays);
      seen->changed.notify_all();
      return std::expected<void, std::string>{};
    };
    w.close_overlays_for = [seen](std::uint64_t g) {
      std::lock_guard lock(seen->mutex);
      seen->closed.push_back(g);
      seen->changed.notify_all();
    };
    w.show_dialog = [seen](dialogs::Dialog d, std::function<void(std::size_t)> then) {
      // The answer is copied out under the lock, and `then` is called after the lock is let go.
      // The button's action may come back into this world, as opening the settings page does
      // through open_url, which locks the same mutex and would otherwise wait for itself.
      std::size_t answer;
      {
        std::lock_guard lock(seen->mutex);
        seen->dialogs.push_back(d);
        answer = seen->answer;
        seen->changed.notify_all();
      }
      then(answer);
    };
    w.open_url = [seen](const std::string& url) {
      std::lock_guard lock(seen->mutex);
      seen->urls.push_back(url);
    };
    w.emit_all = [seen](std::string_view event, const nlohmann::json& payload) {
      std::lock_guard lock(seen->mutex);
      seen->events.emplace_back("* " + std::string(event), payload);
    };
    w.emit_to = [seen](std::string_view label, std::string_view event, const nlohmann::json& payload) {
      std::lock_guard lock(seen->mutex);
      seen->events.emplace_back(std::string(label) + " " + std::string(event), payload);
    };
    w.play_capture_sound = [seen] {
      std::lock_guard lock(seen->mutex);
      ++seen->sounds;
    };
    w.welcome_tell = [seen](std::string_view status) {
      std::lock_guard lock(seen->mutex);
      seen->welcome.emplace_back(status);
    };
    commands::set_capture_world(w);
  }

  void TearDown() override {
    // Leave the session idle for the next test.
    auto& s = session();
    // Uses whatever generation is current, so it also ends a capture that a test left selecting or
    // claimed. A trigger during a running capture does nothing, and the next test would wait in
    // vain for its overlays.
    s.clear(s.generation());
    commands::set_capture_world({});
    // The settings are a real file in the configuration folder, so one test's choices would
    // otherwise apply to the next.
    std::filesystem::remove(settings_file());
    commands::set_watchdog_delay_for_tests(commands::WATCHDOG_DELAY);
  }

  static session::Session& session() { return registry::get<session::Session>(); }
  static std::filesystem::path settings_file() { return *folders::config_dir() / "settings.json"; }
  static void write_settings(const std::string& json) {
    std::filesystem::create_directories(settings_file().parent_path());
    test_support::write_file(settings_file(), json);
  }

  // Triggers a capture and waits until its overlays were asked for; gives the generation.
  std::uint64_t selecting() {
    // The count is taken before the trigger, so the wait is for a new opening and not for one left
    // by an earlier capture in the same test.
    auto before = seen->opened.size();
    commands::trigger(session::Mode::Capture);
    // EXPECT and not ASSERT, because a fatal googletest check returns without a value and cannot
    // stand in a function that gives one back.
    EXPECT_TRUE(seen->wait([&] { return seen->opened.size() > before; }));
    return session().generation();
  }

  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<capture::TestCapture> back_end;
  std::shared_ptr<KeptClipboard> clipboard;
};

TEST_F(CaptureRoad, TriggerFreezesEveryDisplayAndOpensOneOverlayEach) {
  auto g = selecting();
  EXPECT_EQ(session().phase(), session::SessionPhase::Selecting);
  ASSERT_EQ(seen->opened.size(), 1u);
  EXPECT_EQ(seen->opened[0].first, g);
  ASSERT_EQ(seen->opened[0].second.size(), 2u);
  EXPECT_EQ(seen->opened[0].second[1].id, 9u);
  // With no settings file the pointer is left out of the picture.
  EXPECT_EQ(back_end->last_cursor, capture::Cursor::Hidden);
  EXPECT_EQ(seen->welcome, std::vector<std::string>{"started"});

  // A second trigger while the capture is under way changes nothing.
  commands::trigger(session::Mode::Capture);
  EXPECT_EQ(session().generation(), g);
  // One call took both displays, and the second trigger did not reach the screen at all.
  EXPECT_EQ(back_end->calls, 1);
}

TEST_F(CaptureRoad, CursorIsDrawnOnlyIntoCaptureModeFramesWhenAsked) {
  write_settings(R"({"general": {"show_cursor": true}})");
  // The setting is on for both rounds. Text mode still hides the pointer, since only Capture mode
  // follows the setting.
  for (auto [mode, want] : {std::pair{session::Mode::Text, capture::Cursor::Hidden},
                            std::pair{session::Mode::Capture, capture::Cursor::Shown}}) {
    auto before = seen->opened.size();
    commands::trigger(mode);
    ASSERT_TRUE(seen->wait([&] { return seen->opened.size() > before; }));
    EXPECT_EQ(back_end->last_cursor, want);
    // The capture must end here, or the trigger of the next round would be ignored.
    commands::cancel_capture(session().generation());
  }
}

TEST_F(CaptureRoad, MissingPermissionShowsItsDialogAndEndsTheSession) {
  back_end->failure = capture::PermissionDenied{};
  // Button 1 is "Open Settings", so the one URL expected below is the result of this answer.
  // Answer 0 would be "Later".
  seen->answer = 1;
  commands::trigger(session::Mode::Capture);
  ASSERT_TRUE(seen->wait([&] { return !seen->dialogs.empty(); }));
  const auto& d = seen->dialogs[0];
  EXPECT_EQ(d.title, "Kinbolt can’t see your screen yet");
  ASSERT_EQ(d.buttons.size(), 2u);
  EXPECT_EQ(d.buttons[0].label, "Later");
  EXPECT_EQ(d.buttons[1].label, "Open Settings");
  EXPECT_EQ(d.cancel, 0u);
  EXPECT_EQ(d.default_button, 1u);
  ASSERT_TRUE(seen->wait([&] { return !seen->events.empty(); }));
  EXPECT_EQ(seen->events[0].first, "* capture-error");
  EXPECT_EQ(seen->events[0].second, "Screen Recording permission has not been granted");
  EXPECT_EQ(seen->urls.size(), 1u);
  EXPECT_TRUE(seen->opened.empty());
  // The session is idle again: the next trigger begins the next generation.
  auto g = session().generation();
  back_end->failure.reset();
  selecting();
  // The failed capture used up its number, so the next one gets the number after it and not the
  // same one again.
  EXPECT_EQ(session().generation(), g + 1);
}

TEST_F(CaptureRoad, OtherFailuresAndNoDisplayShowTheErrorNotice) {
  back_end->failure = capture::PlatformFailure{"XShm refused"};
  commands::trigger(session::Mode::Capture);
  ASSERT_TRUE(seen->wait([&] { return seen->dialogs.size() == 1; }));
  EXPECT_EQ(seen->dialogs[0].title, "Kinbolt could not capture");
  EXPECT_EQ(seen->dialogs[0].text, "the platform capture API failed: XShm refused");

  back_end->failure.reset();
  back_end->frames.clear();
  // The dialog can be seen before the session has ended, and a trigger in between would be
  // ignored. The second capture therefore waits for the idle phase first.
  ASSERT_TRUE(seen->wait([&] { return session().phase() == session::SessionPhase::Idle; }));
  commands::trigger(session::Mode::Capture);
  ASSERT_TRUE(seen->wait([&] { return seen->dialogs.size() == 2; }));
  EXPECT_EQ(seen->dialogs[1].text, "No displays were found to capture.");
  // Only the missing permission leads to the settings page; these notices open nothing, even
  // though their dialogs are answered as well.
  EXPECT_TRUE(seen->urls.empty());
}

TEST_F(CaptureRoad, WatchdogTearsDownOnlyItsOwnGenerationWhenAnOverlayNeverReportsReady) {
  auto g = selecting();
  session().mark_ready(g, 7);  // display 9 never reports
  ASSERT_TRUE(seen->wait([&] { return !seen->dialogs.empty(); }));
  EXPECT_EQ(seen->dialogs[0].text, "The selection overlay failed to open. See the log via the tray menu.");
  // Exactly one closing, and for the generation the watchdog was started with.
  EXPECT_EQ(seen->closed, std::vector<std::uint64_t>{g});
  EXPECT_EQ(session().phase(), session::SessionPhase::Idle);
}

TEST_F(CaptureRoad, WatchdogLeavesAReadyOrCommittedCaptureAlone) {
  // Every overlay ready: nothing happens.
  auto g = selecting();
  session().mark_ready(g, 7);
  session().mark_ready(g, 9);
  std::this_thread::sleep_for(400ms);  // past the watchdog's delay: it must have done nothing
  EXPECT_TRUE(seen->closed.empty());
  commands::cancel_capture(g);

  // An overlay still not ready, but a commit took the pictures: the commit finishes the capture.
  g = selecting();
  ASSERT_TRUE(session().claim_crop_for(g, capture::Rect{10, 10, 50, 50}));
  std::this_thread::sleep_for(400ms);
  // The single entry is the cancel of the first capture, whose number is one below the present g.
  // Had the watchdog acted on the claimed capture, g would be listed too and a dialog shown.
  EXPECT_EQ(seen->closed, std::vector<std::uint64_t>{g - 1});
  EXPECT_TRUE(seen->dialogs.empty());
  EXPECT_EQ(session().phase(), session::SessionPhase::Claimed);
}

TEST_F(CaptureRoad, CancelClosesTheOverlaysAndEndsOnlyTheCurrentSession) {
  auto g = selecting();
  commands::cancel_capture(g - 1);  // an older generation: its overlays go, the session stays
  EXPECT_EQ(session().phase(), session::SessionPhase::Selecting);
  commands::cancel_capture(g);
  EXPECT_EQ(session().phase(), session::SessionPhase::Idle);
  // Both cancels close overlays, each for the number it was given, but only the second one matches
  // the current session and ends it.
  EXPECT_EQ(seen->closed, (std::vector<std::uint64_t>{g - 1, g}));
  EXPECT_EQ(seen->welcome.back(), "cancelled");
}

TEST_F(CaptureRoad, CommitDeliversTheCropToClipboardFileAndRecord) {
  test_support::TempDir folder;
  write_settings(R"({"general": {"save_folder": ")" + folder.path().string() + R"("}})");
  auto g = selecting();
  // 40 points on display 7, 60 on display 9: display 9 holds more of it.
  auto result = commands::commit_rect(g, capture::Rect{260, 20, 100, 50}, commands::Remember::Yes);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->width, 60u);
  EXPECT_EQ(result->height, 50u);
  EXPECT_TRUE(result->copied);
  EXPECT_FALSE(result->warning);
  ASSERT_TRUE(result->path);
  EXPECT_EQ(std::filesystem::path(*result->path).parent_path(), folder.path());

  auto file = capture_test::decode_png(test_support::read_file(*result->path));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->width, 60u);
  // Pixel (0, 0) of the crop is pixel (0, 20) of display 9.
  EXPECT_EQ(std::vector<std::uint8_t>(file->rgba.begin(), file->rgba.begin() + 4),
            (std::vector<std::uint8_t>{0, 20, 9, 255}));
  // The clipboard's picture is decoded and compared by pixels, so the two PNGs may differ in their
  // bytes as long as they show the same thing.
  auto copied = capture_test::decode_png(std::string(clipboard->last_png.begin(), clipboard->last_png.end()));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->rgba, file->rgba);

  auto record = preview::snapshot();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, std::filesystem::path(*result->path));
  // The place is in desktop coordinates and already cut to the display: x is 300 and not the 260
  // the drag began at. The remembered selection below is the same cut rectangle, so repeating it
  // needs no second choice of a display.
  EXPECT_EQ(record->place, (capture::Rect{300, 20, 60, 50}));
  // The record keeps the delivered picture itself, and a small picture is its own thumbnail.
  EXPECT_EQ(record->frame.pixels, file->rgba);
  EXPECT_EQ(record->thumbnail.pixels, file->rgba);
  EXPECT_EQ(registry::get<session::LastSelection>().get(), (capture::Rect{300, 20, 60, 50}));
  EXPECT_EQ(session().phase(), session::SessionPhase::Idle);
  EXPECT_EQ(seen->closed, std::vector<std::uint64_t>{g});
  EXPECT_EQ(seen->sounds, 1);
  ASSERT_FALSE(seen->events.empty());
  EXPECT_EQ(seen->events.back().first, "history history-changed");
  EXPECT_EQ(seen->welcome.back(), "done");

  auto json = commands::to_json(*result).dump();
  // The whole text is compared, so the order of the keys and the written-out null count as well.
  // The path goes through the JSON library to get the same escaping as in the result.
  EXPECT_EQ(json, R"({"width":60,"height":50,"path":)" + nlohmann::json(*result->path).dump() +
                      R"(,"copied":true,"warning":null,"uploading":false})");
}

TEST_F(CaptureRoad, WorkMadeAheadIsUsedOnlyByACommitOfExactlyItsAreaOnItsDisplay) {
  test_support::TempDir folder;
  write_settings(R"({"general": {"save_folder": ")" + folder.path().string() + R"("}})");
  // On display 9 only; its pixel (x, y) is (x, y, 9, 255).
  const capture::Rect area{310, 20, 60, 50};
  // Marked work: a 2×1 picture no crop of the test displays can be.
  capture::Frame mark;
  mark.width = 2;
  mark.height = 1;
  mark.pixels = {200, 201, 202, 255, 203, 204, 205, 255};
  // The picture is copied into the work, so the work does not depend on this test's locals. If the
  // commit uses it, the saved file shows the two marked pixels, which tells it apart from a crop
  // the commit cut itself.
  auto marked = [mark]() -> std::optional<ahead::Work> {
    auto png = capture::to_png(mark);
    return ahead::Work{mark, png ? std::optional(*png) : std::nullopt, std::nullopt};
  };
  struct Case {
    const char* name;
    // Added to the current generation, so -1 files the work under the capture before this one. The
    // sum is unsigned and wraps round to g - 1 as wanted.
    std::int64_t generation_off;
    std::uint32_t display;
    capture::Rect rect;
    bool used;
  };
  const Case cases[] = {
      {"the same area and display", 0, 9, area, true},
      {"a point further right", 0, 9, {311, 20, 60, 50}, false},
      {"a point wider", 0, 9, {310, 20, 61, 50}, false},
      {"a point lower", 0, 9, {310, 21, 60, 50}, false},
      {"another display", 0, 7, area, false},
      {"an earlier capture", -1, 9, area, false},
  };
  for (const auto& c : cases) {
    auto g = selecting();
    // The work is filed under generation, display and rectangle. Each case marked false has one of
    // these off, and that alone must be enough for the commit to pass the work over.
    registry::get<ahead::Ahead>().start({g + c.generation_off, c.display, c.rect}, marked);
    auto result = commands::commit_rect(g, area, commands::Remember::No);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    ASSERT_TRUE(result->path) << c.name;
    auto file = capture_test::decode_png(test_support::read_file(*result->path));
    auto copied = capture_test::decode_png(std::string(clipboard->last_png.begin(), clipboard->last_png.end()));
    ASSERT_TRUE(file && copied) << c.name;
    // Holds with and without prepared work: the file and the clipboard must show the same picture,
    // and never one from each source.
    EXPECT_EQ(copied->rgba, file->rgba) << c.name;
    if (c.used) {
      EXPECT_EQ(file->rgba, mark.pixels) << c.name;
      continue;
    }
    // The commit passed over the marked 2x1 picture and cut the area itself. On display 9, which
    // starts at 300, x 310 is column 10.
    EXPECT_EQ(result->width, 60u) << c.name;
    EXPECT_EQ(result->height, 50u) << c.name;
    // Pixel (0, 0) of the crop is pixel (10, 20) of display 9.
    EXPECT_EQ(std::vector<std::uint8_t>(file->rgba.begin(), file->rgba.begin() + 4),
              (std::vector<std::uint8_t>{10, 20, 9, 255}))
        << c.name;
  }

  // Made ahead from the frozen frame for the area the drag ended on: the same picture as the
  // commit makes itself, with its record and thumbnail.
  auto g = selecting();
  // This time the road prepares the work itself, with no marking, so the result must equal what a
  // commit makes without it. The pixel loop below therefore checks the full area and not only its
  // corner.
  commands::prepare_commit(g, 9, area);
  auto result = commands::commit_rect(g, area, commands::Remember::No);
  ASSERT_TRUE(result && result->path);
  auto file = capture_test::decode_png(test_support::read_file(*result->path));
  ASSERT_TRUE(file);
  auto made = registry::get<session::Session>().frame_ahead(g, area);
  EXPECT_FALSE(made) << "the session ended with the commit";
  ASSERT_EQ(file->rgba.size(), 60u * 50u * 4u);
  for (std::uint32_t y = 0; y < 50; ++y) {
    for (std::uint32_t x = 0; x < 60; ++x) {
      const auto* p = file->rgba.data() + (std::size_t(y) * 60 + x) * 4;
      // The crop starts at column 10, row 20 of display 9. Its last pixel is column 69, row 69, so
      // no value wraps and each position has a colour of its own.
      ASSERT_EQ((std::vector<std::uint8_t>(p, p + 4)),
                (std::vector<std::uint8_t>{std::uint8_t(10 + x), std::uint8_t(20 + y), 9, 255}))
          << x << "," << y;
    }
  }
  auto record = preview::snapshot();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->frame.pixels, file->rgba);
  EXPECT_EQ(record->thumbnail.pixels, file->rgba);
}

TEST_F(CaptureRoad, PreviousAreaCapturesTheRememberedRectangleWithoutOverlaysOrToldWhyNot) {
  test_support::TempDir folder;
  write_settings(R"({"general": {"save_folder": ")" + folder.path().string() + R"("}})");
  auto& last = registry::get<session::LastSelection>();
  // Takes the lock for reading, as the notice may be added from the capture thread at the same
  // moment.
  auto dialogs_now = [&] {
    std::lock_guard lock(seen->mutex);
    return seen->dialogs.size();
  };
  // Looks every 10 ms for about five seconds at most. A newly published record does not signal
  // Seen's condition variable, so waiting on that one would not notice it in time.
  auto eventually = [](auto pred) {
    for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
    return pred();
  };

  // Remembered on display 9: that rectangle, exactly, with no overlay asked for.
  last.set(capture::Rect{310, 30, 40, 20});
  // An earlier test may have left a record behind, so the wait below is for one that differs from
  // this and not merely for any record.
  auto before = preview::snapshot();
  commands::trigger_previous();
  ASSERT_TRUE(eventually([&] {
    auto r = preview::snapshot();
    // The idle phase is awaited too, because the second trigger_previous further down would be
    // ignored while this capture is still ending.
    return r && r != before && session().phase() == session::SessionPhase::Idle;
  }));
  auto record = preview::snapshot();
  ASSERT_TRUE(record->path);
  auto file = capture_test::decode_png(test_support::read_file(*record->path));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->width, 40u);
  EXPECT_EQ(file->height, 20u);
  // Pixel (0, 0) is pixel (10, 30) of display 9.
  EXPECT_EQ(std::vector<std::uint8_t>(file->rgba.begin(), file->rgba.begin() + 4),
            (std::vector<std::uint8_t>{10, 30, 9, 255}));
  EXPECT_TRUE(seen->opened.empty());
  EXPECT_EQ(last.get(), (capture::Rect{310, 30, 40, 20}));  // repeating keeps the same area

  // A monitor unplugged since: the area lies on no display, and the user is told so.
  last.set(capture::Rect{5000, 4000, 100, 100});
  commands::trigger_previous();
  ASSERT_TRUE(eventually([&] { return dialogs_now() == 1 && session().phase() == session::SessionPhase::Idle; }));
  // The test displays end at x 600 and y 200, so nothing of the area is left to take. The user
  // gets a notice, and the previous record stays the current one.
  EXPECT_EQ(seen->dialogs[0].text, commands::PREVIOUS_AREA_GONE);
  EXPECT_EQ(preview::snapshot(), record);
}

TEST(QuickCapture, DisplayLookupsAndTheirFallbacks) {
  using capture::DisplayInfo;
  // The secondary display is listed first on purpose, so that "the primary one" and "the first
  // one" are different answers.
  std::vector<DisplayInfo> two = {{1920, 0, 1920, 1080, 1, 2, false}, {0, 0, 1920, 1080, 1, 1, true}};
  EXPECT_EQ(commands::display_at(two, 2500, 10)->id, 2u);
  // A display owns its left edge but not its right one: 1919.5 is still on display 1, while 1920
  // would already be on display 2. For the same reason x 3840 is on neither.
  EXPECT_EQ(commands::display_at(two, 1919.5, 1079)->id, 1u);
  EXPECT_FALSE(commands::display_at(two, 3840, 10));
  EXPECT_EQ(commands::fallback_display(two)->id, 1u);  // the primary, wherever it is listed
  two[1].primary = false;
  EXPECT_EQ(commands::fallback_display(two)->id, 2u);  // none primary: the first
  EXPECT_FALSE(commands::fallback_display({}));
  // The pointer is rounded to whole points for the message, so 4000.4 becomes 4000 and -2.6
  // becomes -3. The displays are named in the order in which they are listed.
  EXPECT_EQ(commands::off_displays_text(4000.4, -2.6, two),
            "pointer at 4000,-3 pt is on none of [display 2 at 1920,0 1920x1080 pt; display 1 at 0,0 1920x1080 pt]");
  // This rectangle lies across the border at 1920, and some overlap is enough. The next one starts
  // exactly at the right edge of the last display and so shares no area with it.
  EXPECT_TRUE(commands::on_some_display({1900, 100, 40, 40}, two));
  EXPECT_FALSE(commands::on_some_display({3840, 0, 10, 10}, two));
}

TEST_F(CaptureRoad, NoSoundWhenTurnedOffAndNoRememberedAreaWhenNotAsked) {
  test_support::TempDir folder;
  write_settings(R"({"general": {"play_sound": false, "save_folder": ")" + folder.path().string() + R"("}})");
  // A value that no capture here would produce, so finding it unchanged at the end proves that
  // Remember::No left it alone.
  registry::get<session::LastSelection>().set(capture::Rect{1, 2, 3, 4});
  auto g = selecting();
  ASSERT_TRUE(commands::commit_rect(g, capture::Rect{10, 10, 20, 20}, commands::Remember::No));
  EXPECT_EQ(seen->sounds, 0);
  EXPECT_EQ(registry::get<session::LastSelection>().get(), (capture::Rect{1, 2, 3, 4}));
}

TEST_F(CaptureRoad, FailedCommitsAreToldUnlessTheyBelongToAnOlderCapture) {
  auto g = selecting();
  // Half a point wide at scale 1, which does not come to a pixel. The failure is told once and
  // also ends the session, so the next trigger can begin.
  auto empty = commands::commit_rect(g, capture::Rect{10, 10, 0.5, 50}, commands::Remember::Yes);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "selection was empty");
  ASSERT_EQ(seen->dialogs.size(), 1u);
  EXPECT_EQ(seen->dialogs[0].text, "The capture could not be delivered. selection was empty");
  EXPECT_EQ(session().phase(), session::SessionPhase::Idle);

  // A commit of an older capture only closes its overlays.
  auto g2 = selecting();
  // Commits with the number of the first capture while the second is selecting. The error goes
  // back to the caller, but no dialog appears, and the second capture is left as it was.
  auto stale = commands::commit_rect(g, capture::Rect{10, 10, 50, 50}, commands::Remember::Yes);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(),
            "this selection belongs to a capture that is no longer active (gen " + std::to_string(g) + ")");
  EXPECT_EQ(seen->dialogs.size(), 1u);
  EXPECT_EQ(session().phase(), session::SessionPhase::Selecting);
  EXPECT_EQ(session().generation(), g2);

  // A rectangle on none of the frozen displays is told as such, not as an older capture's.
  auto off = commands::commit_rect(g2, capture::Rect{9000, 9000, 50, 50}, commands::Remember::Yes);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "the selection 50x50 at (9000, 9000) lies on no display");
}

TEST_F(CaptureRoad, OneFailedOutputIsAWarningAndTwoAreAFailure) {
  test_support::TempDir dir;
  // A plain file stands where the save folder should be, so creating the folder fails on any
  // system and whatever rights the user has. The check further down makes sure that the file was
  // not replaced.
  test_support::write_file(dir / "not-a-folder", "x");
  write_settings(R"({"general": {"save_folder": ")" + (dir / "not-a-folder").string() + R"("}})");
  auto g = selecting();
  auto saved_not = commands::commit_rect(g, capture::Rect{10, 10, 50, 50}, commands::Remember::Yes);
  ASSERT_TRUE(saved_not) << saved_not.error();
  EXPECT_TRUE(saved_not->copied);
  EXPECT_FALSE(saved_not->path);
  ASSERT_TRUE(saved_not->warning);
  EXPECT_EQ(*saved_not->warning,
            "Copied to clipboard, but saving failed: could not create " + (dir / "not-a-folder").string());
  // A record is still published when only the saving failed; it simply has no path.
  EXPECT_FALSE(preview::snapshot()->path);
  EXPECT_EQ(test_support::read_file(dir / "not-a-folder"), "x");

  // The folder setting is still the bad one, so now both outputs fail and the commit gives an
  // error in place of a warning.
  clipboard->refuse = true;
  g = selecting();
  auto neither = commands::commit_rect(g, capture::Rect{10, 10, 50, 50}, commands::Remember::Yes);
  ASSERT_FALSE(neither);
  // rfind with position 0 can match only at the very start, so this tests the prefix. The
  // clipboard's own words after it are left open.
  EXPECT_EQ(neither.error().rfind("capture could not be delivered. Clipboard: ", 0), 0u) << neither.error();
  EXPECT_NE(neither.error().find("; disk: could not create"), std::string::npos);
  ASSERT_FALSE(seen->dialogs.empty());
  EXPECT_EQ(seen->dialogs.back().text, "The capture could not be delivered. " + neither.error());

  test_support::TempDir folder;
  // A usable folder again, while the clipboard goes on refusing. This is the mirror of the first
  // case: the file is written and the warning names the clipboard.
  write_settings(R"({"general": {"save_folder": ")" + folder.path().string() + R"("}})");
  g = selecting();
  auto copied_not = commands::commit_rect(g, capture::Rect{10, 10, 50, 50}, commands::Remember::Yes);
  ASSERT_TRUE(copied_not);
  EXPECT_FALSE(copied_not->copied);
  EXPECT_TRUE(copied_not->path);
  EXPECT_EQ(copied_not->warning.value_or(""), "Saved to disk, but the clipboard failed: the clipboard is gone");
}

namespace {

// Notes in `steps`, in order, an editor window made for a capture being put away or opened.
void note_editor_steps(commands::CaptureWorld& w, const std::shared_ptr<Seen>& seen, std::vector<std::string>& steps) {
  // `steps` is held by reference, so the list must outlive the captures that use this world. The
  // lock is Seen's own, which keeps these entries in order with those of the other editor
  // callbacks that lock it.
  w.drop_prepared_editor = [seen, &steps] {
    std::lock_guard lock(seen->mutex);
    steps.push_back("put away");
  };
  w.open_editor = [seen, &steps] {
    std::lock_guard lock(seen->mutex);
    steps.push_back("opened");
    return std::expected<void, std::string>{};
  };
}

}  // namespace

TEST_F(CaptureRoad, AnEditCaptureHandsItsEditorThePictureWhileItIsSavedAndPutsItAwayWhenItFails) {
  std::vector<std::string> steps;
  std::shared_ptr<const capture::Frame> handed;
  // A copy of the fixture's world with only the editor callbacks replaced; the overlays, dialogs
  // and the rest still report to the same Seen.
  auto w = commands::capture_world();
  w.prepare_editor = [seen = seen, &steps, &handed](std::shared_ptr<const capture::Frame> picture) {
    std::lock_guard lock(seen->mutex);
    steps.push_back("made " + std::to_string(picture->width) + "x" + std::to_string(picture->height) + " on " +
                    std::to_string(picture->display.id));
    // Keeping the pointer lets the test look at the picture after the commit, even when the commit
    // fails and no record holds it.
    handed = std::move(picture);
  };
  note_editor_steps(w, seen, steps);
  commands::set_capture_world(w);
  test_support::TempDir folder;
  write_settings(R"({"general": {"after_capture": "edit", "save_folder": ")" + folder.path().string() + R"("}})");
  auto g = selecting();
  ASSERT_TRUE(commands::commit_rect(g, capture::Rect{260, 20, 100, 50}, commands::Remember::Yes));
  EXPECT_EQ(steps, (std::vector<std::string>{"made 60x50 on 9", "opened"}));
  // The picture handed ahead is the delivered record's own, not a copy that could differ from it.
  auto delivered = preview::snapshot();
  ASSERT_TRUE(handed && delivered);
  // Compared by address: both must be the same frame in memory, which equal pixels alone would not
  // show.
  EXPECT_EQ(handed.get(), &delivered->frame);
  EXPECT_TRUE(delivered->path);
  const auto before = delivered->id;

  // Neither the clipboard nor the file took it: the window made for it goes, never opened.
  steps.clear();
  test_support::write_file(folder / "not-a-folder", "x");
  write_settings(R"({"general": {"after_capture": "edit", "save_folder": ")" + (folder / "not-a-folder").string() +
                 R"("}})");
  clipboard->refuse = true;
  g = selecting();
  ASSERT_FALSE(commands::commit_rect(g, capture::Rect{10, 10, 50, 50}, commands::Remember::Yes));
  // The area lies wholly on display 7, so the full 50x50 is handed over. The window is made before
  // the outputs are known to have failed, and that is why it then has to be put away.
  EXPECT_EQ(steps, (std::vector<std::string>{"made 50x50 on 7", "put away"}));
  // Its picture was handed all the same, and no record came of it.
  EXPECT_EQ(handed->width, 50u);
  EXPECT_EQ(preview::snapshot()->id, before);

  // Another after-capture choice makes no editor.
  steps.clear();
  clipboard->refuse = false;
  write_settings(R"({"general": {"after_capture": "nothing", "save_folder": ")" + folder.path().string() + R"("}})");
  g = selecting();
  ASSERT_TRUE(commands::commit_rect(g, capture::Rect{10, 10, 50, 50}, commands::Remember::Yes));
  EXPECT_TRUE(steps.empty());
}

// A capture whose size is known at its start makes its editor while the screen is taken.
TEST_F(CaptureRoad, AQuickEditCaptureMakesItsEditorAtTheStartAndPutsItAwayWhenItEndsEarly) {
  std::vector<std::string> steps;
  auto w = commands::capture_world();
  // A previous-area capture knows its rectangle at the start and passes it on. A full screen
  // capture passes none, which is noted here as "screen".
  w.prepare_editor_ahead = [seen = seen, &steps](const std::optional<capture::Rect>& area) {
    std::lock_guard lock(seen->mutex);
    steps.push_back(area ? "ahead " + std::to_string(int(area->width)) + "x" + std::to_string(int(area->height))
                         : std::string("ahead screen"));
  };
  // Does nothing on purpose, so the steps show only the window made at the start and how it ended.
  w.prepare_editor = [](std::shared_ptr<const capture::Frame>) {};
  note_editor_steps(w, seen, steps);
  commands::set_capture_world(w);
  test_support::TempDir folder;
  auto settings_for = [&](std::string_view after) {
    write_settings(R"({"general": {"after_capture": ")" + std::string(after) + R"(", "save_folder": ")" +
                   folder.path().string() + R"("}})");
  };
  // Waits for at least n steps and an idle session, then gives a copy of the list. The idle phase
  // matters because the next trigger would be ignored without it. The lock is let go before each
  // sleep so the callbacks can add their steps, and when time runs out the list is returned as it
  // is, for the check to print.
  auto ended = [&](std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(seen->mutex);
        if (steps.size() >= n && session().phase() == session::SessionPhase::Idle) return steps;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(seen->mutex);
    return steps;
  };
  auto& last = registry::get<session::LastSelection>();
  using Steps = std::vector<std::string>;
  settings_for("edit");

  // Delivered: the early window is the one opened, never put away.
  last.set(capture::Rect{310, 30, 40, 20});
  commands::trigger_previous();
  EXPECT_EQ(ended(2), (Steps{"ahead 40x20", "opened"}));
  steps.clear();
  commands::trigger_fullscreen();
  EXPECT_EQ(ended(2), (Steps{"ahead screen", "opened"}));

  // Ended before the commit: the area is gone, or the screen could not be taken.
  steps.clear();
  // The editor is made from the remembered size before the displays are looked at, so "ahead
  // 100x100" is noted even though the area turns out to lie on none of them.
  last.set(capture::Rect{5000, 4000, 100, 100});
  commands::trigger_previous();
  EXPECT_EQ(ended(2), (Steps{"ahead 100x100", "put away"}));
  steps.clear();
  // Here the area is not the trouble, the screen cannot be taken at all. The early window must be
  // put away on this path too.
  back_end->failure = capture::PlatformFailure{"XShm refused"};
  commands::trigger_fullscreen();
  EXPECT_EQ(ended(2), (Steps{"ahead screen", "put away"}));
  back_end->failure.reset();

  // Another after-capture choice makes and puts away nothing.
  for (auto after : {"preview", "nothing"}) {
    steps.clear();
    settings_for(after);
    commands::trigger_fullscreen();
    last.set(capture::Rect{5000, 4000, 100, 100});
    // The second trigger must wait for the first capture to end. Without this pause it would do
    // nothing, and the empty list would say nothing about the path where the area is gone.
    for (int i = 0; i < 500 && session().phase() != session::SessionPhase::Idle; ++i) std::this_thread::sleep_for(10ms);
    commands::trigger_previous();
    // No step is expected, so there is none to wait for. The pause gives a wrongly made window
    // time to show up, and ended(0) then waits only for the idle phase.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(ended(0).empty()) << after;
  }
}

// The text mode and the after-capture choice, with the card's opening and closing seen.
class TextCapture : public CaptureRoad {
 protected:
  void SetUp() override {
    // The base has to come first: it builds the world that is copied and extended with the card
    // callbacks below.
    CaptureRoad::SetUp();
    reader = std::make_shared<TellingReader>();
    ocr::set_recognizer(reader);
    auto w = commands::capture_world();
    auto seen = this->seen;
    w.open_card = [seen] {
      std::lock_guard lock(seen->mutex);
      // The card goes into the same list as the emitted events, so its place before or after the
      // text-read event can be checked.
      seen->events.emplace_back("card open", nullptr);
      seen->changed.notify_all();
      return std::expected<void, std::string>{};
    };
    w.close_card = [seen] {
      std::lock_guard lock(seen->mutex);
      seen->events.emplace_back("card close", nullptr);
      seen->changed.notify_all();
    };
    commands::set_capture_world(w);
  }
  void TearDown() override {
    // The reader is taken away from the process-wide setting, so later tests do not read with this
    // one's answers and delay.
    ocr::set_recognizer(nullptr);
    CaptureRoad::TearDown();
  }

  // Does for Text mode what selecting() does for Capture mode: it returns once the overlays were
  // asked for, with the number to commit under.
  std::uint64_t reading() {
    auto before = seen->opened.size();
    commands::trigger(session::Mode::Text);
    EXPECT_TRUE(seen->wait([&] { return seen->opened.size() > before; }));
    return session().generation();
  }

  // Leaves only the card's opening and closing and the event that tells it the text, in the order
  // they happened. It takes the lock itself, so the caller must not hold it.
  std::vector<std::string> card_events() {
    std::lock_guard lock(seen->mutex);
    std::vector<std::string> out;
    for (const auto& [what, payload] : seen->events) {
      if (what.starts_with("card ") || what == "preview text-read") out.push_back(what);
    }
    return out;
  }

  std::shared_ptr<TellingReader> reader;
};

TEST_F(TextCapture, AFastReadingCopiesTheTextAndOpensTheCardOnceWithIt) {
  // The lines come in mixed order. "42" and "Invoice" are 2 apart in height and so form one row,
  // sorted from left to right and parted by a tab; "Total" starts at 50 and becomes the next row.
  reader->answer = {{"42", 200, 10, 30, 20}, {"Invoice", 10, 12, 90, 20}, {"Total", 10, 50, 60, 20}};
  auto g = reading();
  auto result = commands::commit_rect(g, capture::Rect{10, 10, 100, 40}, commands::Remember::Yes);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(commands::to_json(*result).dump(),
            R"({"width":100,"height":40,"path":null,"copied":true,"warning":null,"uploading":false})");
  EXPECT_EQ(clipboard->last_text, "Invoice\t42\nTotal");
  auto record = preview::snapshot();
  ASSERT_TRUE(record);
  // Text mode saves no file. The `copied` of the result speaks of the text, while the record's own
  // flag stays false.
  EXPECT_FALSE(record->path);
  EXPECT_FALSE(record->copied);
  auto stored = preview::text_of(record->id);
  ASSERT_TRUE(stored && std::holds_alternative<preview::Text>(*stored));
  EXPECT_EQ(std::get<preview::Text>(*stored).lines, 2u);
  // 7 for "Invoice", 2 for "42" and 5 for "Total" make 14; the tab and the line break are not
  // counted.
  EXPECT_EQ(std::get<preview::Text>(*stored).chars, 14u);
  std::this_thread::sleep_for(600ms);  // past the early card's moment: it must not come
  EXPECT_EQ(card_events(), std::vector<std::string>{"card open"});
  EXPECT_EQ(session().phase(), session::SessionPhase::Idle);
  EXPECT_EQ(seen->sounds, 1);

  // Copying again puts the same text back; an older capture's text is no longer the latest.
  clipboard->last_text.clear();
  ASSERT_TRUE(commands::copy_text_again(record->id));
  EXPECT_EQ(clipboard->last_text, "Invoice\t42\nTotal");
  // The check is on the id: only the latest capture's text can be copied again, and any other
  // number gets this answer.
  EXPECT_EQ(commands::copy_text_again(record->id - 1).error(), "that text is no longer the latest");
}

TEST_F(TextCapture, ASlowReadingShowsTheCardEarlyThenTellsItTheText) {
  reader->answer = {{"Total 9.50", 10, 12, 90, 20}};
  // Longer than the moment at which the early card opens, so the card is up before the text
  // exists. It then has to be told, where a fast reading opens it once with the text already
  // there.
  reader->delay = 900ms;
  auto g = reading();
  ASSERT_TRUE(commands::commit_rect(g, capture::Rect{10, 10, 100, 40}, commands::Remember::Yes));
  auto id = preview::snapshot()->id;
  // Both events are there as soon as the commit returns, so the commit ends only after the reading
  // has been told.
  EXPECT_EQ(card_events(), (std::vector<std::string>{"card open", "preview text-read"}));
  std::lock_guard lock(seen->mutex);
  // The event carries the record's id, which lets the card tell whether the text is for the
  // picture it shows.
  EXPECT_EQ(seen->events.back().second, id);
}

TEST_F(TextCapture, NothingFoundStillOpensTheCardAndCannotBeCopiedAgain) {
  // Only spaces, which counts as no text. The clipboard is not touched, so whatever the user had
  // there stays, and the empty result is shown on the card and not in a dialog.
  reader->answer = {{"  ", 10, 12, 90, 20}};
  auto g = reading();
  auto result = commands::commit_rect(g, capture::Rect{10, 10, 100, 40}, commands::Remember::Yes);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->copied);
  EXPECT_EQ(clipboard->texts, 0);
  EXPECT_EQ(card_events(), std::vector<std::string>{"card open"});
  EXPECT_EQ(commands::copy_text_again(preview::snapshot()->id).error(), "no text was found");
  EXPECT_TRUE(seen->dialogs.empty());
}

TEST_F(TextCapture, FailuresCloseAnEarlyCardAndTellTheUser) {
  struct Case {
    const char* what;
    std::optional<ocr::OcrError> failure;
    bool refuse_clipboard;
    std::chrono::milliseconds delay;
    const char* title;
    const char* text;
    // The card events expected. A fast failure comes before the early card and leaves none, while
    // the slow one finds the card already open and must close it again.
    std::vector<std::string> card;
  };
  const Case cases[] = {
      {"no reader, fast",
       ocr::NoReader{},
       false,
       0ms,
       "Couldn’t read the text",
       "this computer has no text reader for its languages",
       {}},
      {"reader failed, slow",
       ocr::Failed{"out of memory"},
       false,
       700ms,
       "Couldn’t read the text",
       "reading the text failed: out of memory",
       {"card open", "card close"}},
      {"clipboard refused",
       std::nullopt,
       true,
       0ms,
       "Couldn’t copy the text",
       "Kinbolt read the text but the clipboard refused it. Try again.",
       {}},
  };
  for (const auto& c : cases) {
    {
      // The lists keep growing over the cases, and the checks look at the first dialog and at
      // every card event, so each case needs to start empty.
      std::lock_guard lock(seen->mutex);
      seen->events.clear();
      seen->dialogs.clear();
    }
    reader->failure = c.failure;
    reader->delay = c.delay;
    reader->answer = {{"words", 0, 0, 50, 20}};
    clipboard->refuse = c.refuse_clipboard;
    auto g = reading();
    auto result = commands::commit_rect(g, capture::Rect{10, 10, 100, 40}, commands::Remember::Yes);
    // The commit itself succeeds even when the reading or the copying fails; the failure shows in
    // `copied` and in the dialog.
    ASSERT_TRUE(result) << c.what;
    EXPECT_FALSE(result->copied) << c.what;
    ASSERT_TRUE(seen->wait([&] { return !seen->dialogs.empty(); })) << c.what;
    EXPECT_EQ(seen->dialogs[0].title, c.title) << c.what;
    EXPECT_EQ(seen->dialogs[0].text, c.text) << c.what;
    EXPECT_EQ(seen->dialogs[0].icon, "ocr") << c.what;
    EXPECT_EQ(card_events(), c.card) << c.what;
    auto stored = preview::text_of(preview::snapshot()->id);
    ASSERT_TRUE(stored && std::holds_alternative<preview::Text>(*stored)) << c.what;
    // An empty text is stored in place of the Reading state, so nobody who asks for it waits for a
    // reading that is over. This holds for a refused clipboard too, although the text was read.
    EXPECT_EQ(std::get<preview::Text>(*stored).text, "") << c.what;
  }
}

TEST_F(TextCapture, TheAfterCaptureSettingChoosesTheCardOrNothing) {
  test_support::TempDir folder;
  // The number is how many card events a plain Capture commit must leave: one opening for
  // "preview" and none for the other two choices.
  for (auto [choice, cards] : {std::pair{"preview", 1u}, std::pair{"nothing", 0u}, std::pair{"edit", 0u}}) {
    write_settings(std::string(R"({"general": {"after_capture": ")") + choice + R"(", "save_folder": ")" +
                   folder.path().string() + R"("}})");
    {
      std::lock_guard lock(seen->mutex);
      seen->events.clear();
    }
    auto g = selecting();
    ASSERT_TRUE(commands::commit_rect(g, capture::Rect{10, 10, 20, 20}, commands::Remember::No)) << choice;
    EXPECT_EQ(card_events().size(), cards) << choice;
  }
}

TEST(CaptureRoadTexts, PathsColoursAndThePointersDisplay) {
  EXPECT_EQ(commands::debug_path(std::nullopt), "None");
  // The quotes inside the path are escaped and the whole is quoted again, so a path with odd
  // characters can still be told apart in a log line.
  EXPECT_EQ(commands::debug_path(std::string(R"(/a/b "c".png)")), R"(Some("/a/b \"c\".png"))");
  // Two hex digits a channel with a leading zero: 13 is 0D, 148 is 94 and 136 is 88.
  EXPECT_EQ(commands::colour_hex({13, 148, 136}), "#0D9488");
  std::vector<capture::DisplayInfo> displays = {{0, 0, 1920, 1080, 1, 60, true}, {1920, 0, 1920, 1080, 1, 241, false}};
  auto at = commands::pointer_display(displays, 2000.5, 30);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->display, 241u);
  // The position is given relative to its display: 2000.5 - 1920 = 80.5. The right edge at 3840
  // belongs to no display, so the last check finds none.
  EXPECT_DOUBLE_EQ(at->x, 80.5);
  EXPECT_FALSE(commands::pointer_display(displays, 3840, 10));
}

}  // namespace
