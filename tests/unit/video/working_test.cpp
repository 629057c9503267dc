/*
 * Tests the register of running video jobs: one job a video, progress messages, cancelling,
 * failure texts, work file names and the lookup of a recording. Jobs go through work_on, which
 * blocks its caller, so tests that need a running job start it with std::async and wait on a
 * promise set inside the body. Working is shared by the process, so a test should end with its
 * jobs finished. Messages reach the tests through the emit callback, which the fixture points at a
 * new Heard for each test.
 */
#include "video/working.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "recordings.hpp"
#include "test_support.hpp"
#include "util/registry.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using video::Work;
using video::WorkError;

// Jobs may send from a thread other than the test's, so both lists are touched under the mutex.
// They grow together: names[i] belongs to events[i].
struct Heard {
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  std::vector<std::string> names;
};

class VideoJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!registry::has<video::Working>()) registry::manage<video::Working>();
    heard_ = std::make_shared<Heard>();
    // The callback holds its own reference to Heard. It stays in Working after the test ends, so a
    // bare pointer to the fixture would be left dangling.
    video::working().emit = [h = heard_](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(h->mutex);
      h->names.emplace_back(name);
      h->events.push_back(payload);
    };
    root_ = fs::canonical(dir_.path());
  }
  std::shared_ptr<Heard> heard_;
  TempDir dir_;
  fs::path root_;
};

// A job that runs until told to stop, and the promise that tells it.
struct HeldJob {
  // A promise can be set once, so a HeldJob serves for one run of its body. The body also captures
  // this; tests declare the HeldJob before the future, whose destructor waits for the job, so the
  // object outlives it.
  std::promise<void> started;
  std::atomic<bool> release{false};
  std::function<std::expected<int, WorkError>(Work&)> body() {
    return [this](Work& work) -> std::expected<int, WorkError> {
      started.set_value();
      // Bounded, so that a failed test does not hang the run.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!release && !work.cancelled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // A cancelled job reports Cancelled; one that was released, or ran out its 20 s, returns 7.
      if (work.cancelled()) return std::unexpected(WorkError(record::clip::Cancelled{}));
      return 7;
    };
  }
};

TEST_F(VideoJobs, OneJobAVideoHoweverItsPathIsSpelled) {
  test_support::write_file(root_ / "a.mp4", "x");
  fs::create_directory(root_ / "sub");
  fs::create_symlink(root_ / "a.mp4", root_ / "link.mp4");
  EXPECT_EQ(video::identity(root_ / "sub" / ".." / "a.mp4"), video::identity(root_ / "link.mp4"));
  // The file does not exist yet, but its folder does, so the folder part is still resolved. When
  // the folder is missing too, the path comes back unchanged.
  EXPECT_EQ(video::identity(root_ / "sub" / ".." / "new.gif"), root_ / "new.gif");
  EXPECT_EQ(video::identity("nowhere/at/all.mp4"), fs::path("nowhere/at/all.mp4"));

  HeldJob held;
  auto first = std::async(std::launch::async, [&] {
    return video::work_on<int>(root_ / "a.mp4", "video-trim", "trim a video", held.body());
  });
  held.started.get_future().wait();
  // One spelling goes through a symbolic link and the other through "..", yet both lead to the
  // file being trimmed, so a different kind of job is refused as well.
  for (auto other : {root_ / "link.mp4", root_ / "sub" / ".." / "a.mp4"}) {
    auto second =
        video::work_on<int>(other, "video-gif", "make a GIF", [](Work&) -> std::expected<int, WorkError> { return 1; });
    EXPECT_EQ(second.error(), video::BUSY);
  }
  // The refused jobs were not counted, and their refusal did not remove the running one.
  EXPECT_EQ(video::working().count(), 1u);
  held.release = true;
  EXPECT_EQ(first.get(), 7);
  EXPECT_EQ(video::working().count(), 0u);
}

TEST_F(VideoJobs, ProgressIsSentEveryQuarterSecondAndNeverPastAHundred) {
  auto quick = video::work_on<int>(root_ / "quick.mp4", "video-trim", "trim a video",
                                   [](Work& w) -> std::expected<int, WorkError> {
                                     w.raise(500);
                                     return 1;
                                   });
  ASSERT_TRUE(quick.has_value());
  // Longer than one tick of 250 ms, so a message sent late, after the job ended, would be caught
  // too.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  {
    std::lock_guard lock(heard_->mutex);
    EXPECT_TRUE(heard_->events.empty()) << "a job shorter than a tick sends nothing";
  }

  // The tick at about 250 ms sees 420 thousandths and sends 42. Then 100 is ignored as lower than
  // 420, and 1500 is held at 1000. The later sleep spans at least one more tick, which sends 100.
  auto slow =
      video::work_on<int>(root_ / "slow.mp4", "video-gif", "make a GIF", [](Work& w) -> std::expected<int, WorkError> {
        w.raise(420);
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        w.raise(100);  // never lowers
        w.raise(1500);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return 2;
      });
  ASSERT_TRUE(slow.has_value());
  std::lock_guard lock(heard_->mutex);
  ASSERT_GE(heard_->events.size(), 2u);
  EXPECT_EQ(heard_->names.front(), "video-gif");
  EXPECT_EQ(heard_->events.front().dump(), R"({"path":")" + (root_ / "slow.mp4").string() + R"(","pct":42})");
  EXPECT_EQ(heard_->events.back()["pct"], 100);
}

TEST_F(VideoJobs, FailuresBecomeTheUsersTexts) {
  struct Case {
    WorkError error;
    const char* text;
  };
  // Disk-full errors are recognised by their wording, whatever its case, or by the code -11807.
  // Other errors get the general text, so the technical message does not reach the user.
  for (const auto& c : {Case{record::clip::Cancelled{}, "cancelled"},
                        Case{"write: No Space Left on device", "There isn’t enough space on the disk."},
                        Case{"The disk is full", "There isn’t enough space on the disk."},
                        Case{"error -11807", "There isn’t enough space on the disk."},
                        Case{"the video could not be read", "Kinbolt couldn’t read or write the video."}}) {
    EXPECT_EQ(video::work_failed("trim a video", c.error), c.text);
    // The same path is used for each case: if a failed job stayed registered, the next one would
    // get BUSY instead of its own text.
    auto run = video::work_on<int>(root_ / "f.mp4", "video-trim", "trim a video",
                                   [&](Work&) -> std::expected<int, WorkError> { return std::unexpected(c.error); });
    EXPECT_EQ(run.error(), c.text);
  }
  EXPECT_EQ(video::working().count(), 0u);
}

TEST_F(VideoJobs, CancelStopsTheJobOfThatVideo) {
  recordings::make(root_ / "clip.mp4", {.seconds = 1, .sound = false});
  // The file exists, so the refusal below is due to where it lies and not to its absence.
  test_support::write_file(dir_.path().parent_path() / "elsewhere.mp4", "x");
  EXPECT_TRUE(video::cancel(root_, (root_ / "clip.mp4").string()).has_value()) << "no job: still success";
  EXPECT_EQ(video::cancel(root_, (dir_.path().parent_path() / "elsewhere.mp4").string()).error(),
            "that file is not in the captures folder");

  HeldJob held;
  auto job = std::async(std::launch::async, [&] {
    return video::work_on<int>(root_ / "clip.mp4", "video-trim", "trim a video", held.body());
  });
  held.started.get_future().wait();
  // The path is spelled with an extra "." to show that cancel finds the job by the video's
  // identity, not by the text of its path.
  ASSERT_TRUE(video::cancel(root_, (root_ / "." / "clip.mp4").string()).has_value());
  EXPECT_EQ(job.get().error(), "cancelled");
  EXPECT_EQ(video::working().count(), 0u);
}

TEST_F(VideoJobs, CancelAllWaitsForJobsThatStopAndGivesUpOnOnesThatDoNot) {
  video::working().cancel_all(std::chrono::milliseconds(3000));  // nothing running

  HeldJob polite;
  auto a = std::async(std::launch::async, [&] {
    return video::work_on<int>(root_ / "a.mp4", "video-trim", "trim a video", polite.body());
  });
  polite.started.get_future().wait();
  // Both are declared before b, so they are destroyed after b's future, whose destructor waits for
  // the job that uses them.
  std::atomic<bool> stubborn_release{false};
  std::promise<void> stubborn_started;
  auto b = std::async(std::launch::async, [&] {
    return video::work_on<int>(root_ / "b.mp4", "video-gif", "make a GIF", [&](Work&) -> std::expected<int, WorkError> {
      stubborn_started.set_value();
      while (!stubborn_release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 3;
    });
  });
  stubborn_started.get_future().wait();
  // The polite job looks at its flag every 5 ms and ends well within the 200 ms. The other never
  // looks at its Work, so the wait runs out and returns with that job still registered.
  video::working().cancel_all(std::chrono::milliseconds(200));
  EXPECT_EQ(a.get().error(), "cancelled");
  EXPECT_EQ(video::working().count(), 1u) << "the job that ignores cancel is still running";
  // The job must be released before get, which would otherwise wait for ever.
  stubborn_release = true;
  EXPECT_EQ(b.get(), 3);
}

TEST_F(VideoJobs, WorkFilesLieBesideTheirTarget) {
  auto gif = video::partial_beside(root_ / "Demo.gif");
  EXPECT_EQ(gif.parent_path(), root_);
  auto name = gif.filename().string();
  // 17 characters of prefix, 32 of id and 4 of ".gif" make 53. The id is new on each call, so two
  // jobs with one target do not share a work file.
  ASSERT_EQ(name.size(), std::string(".kinbolt-partial-").size() + 32 + 4);
  EXPECT_TRUE(name.starts_with(".kinbolt-partial-"));
  EXPECT_TRUE(name.ends_with(".gif"));
  // The search starts at 17, just past the prefix, which has hyphens of its own.
  EXPECT_EQ(name.find('-', 17), std::string::npos) << "no hyphens in the id";
  EXPECT_NE(gif, video::partial_beside(root_ / "Demo.gif"));
  // A target without an extension still gets the dot, with nothing after it.
  EXPECT_TRUE(video::partial_beside(root_ / "noext").filename().string().ends_with("."));
}

TEST_F(VideoJobs, ARecordingIsResolvedWithItsFacts) {
  // The upper-case extension shows that case does not matter when a file is recognised as a
  // recording.
  recordings::make(root_ / "rec.MOV", {.seconds = 2, .width = 160, .height = 96});
  test_support::write_file(root_ / "pic.png", "x");
  test_support::write_file(root_ / "broken.mp4", "not a movie");
  auto rec = video::recording(root_, (root_ / "rec.MOV").string());
  ASSERT_TRUE(rec.has_value()) << rec.error();
  EXPECT_EQ(rec->path, root_ / "rec.MOV");
  EXPECT_NEAR(rec->seconds, 2.0, 0.05);
  EXPECT_EQ(rec->width, 160u);
  EXPECT_EQ(rec->height, 96u);
  EXPECT_TRUE(rec->sound);
  // The three failures differ: an existing file of another type, a video name with unreadable
  // content, and a path with no file, which gets the same text as a recording outside the folder.
  EXPECT_EQ(video::recording(root_, (root_ / "pic.png").string()).error(), "That file is not a recording.");
  EXPECT_EQ(video::recording(root_, (root_ / "broken.mp4").string()).error(), "Couldn’t read that video.");
  EXPECT_EQ(video::recording(root_, (root_ / "gone.mp4").string()).error(),
            "This recording is no longer in your captures folder.");
}

}  // namespace
