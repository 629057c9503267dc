#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "lib/setup.hpp"

namespace {

// Records what the exit checks asked of the other parts; jobs "off the main thread" are kept
// to be run by the test when it chooses.
struct World {
  bool settled = false;
  bool recording = false;
  bool update_waiting = false;
  int hurried = 0;
  int leaving = 0;
  std::vector<std::chrono::seconds> finalized;
  std::vector<int> installed;
  std::vector<int> asked_again;
  std::vector<std::function<void()>> jobs;

  setup::Leaving leaving_hooks() {
    setup::Leaving l;
    l.recording_settled = [this] { return settled; };
    l.hurry = [this] { ++hurried; };
    l.recording_active = [this] { return recording; };
    l.finalize_for_quit = [this](std::chrono::seconds wait) {
      finalized.push_back(wait);
      recording = false;
    };
    l.install_waiting = [this] { return update_waiting; };
    l.install_then_exit = [this](int code) {
      installed.push_back(code);
      update_waiting = false;
    };
    l.set_leaving = [this] { ++leaving; };
    l.off_main_thread = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    l.request_exit = [this](int code) { asked_again.push_back(code); };
    return l;
  }
};

TEST(RunEvents, ExitWithoutCodeIsRefused) {
  World w;
  setup::ExitHandler h(w.leaving_hooks());
  EXPECT_FALSE(h.exit_requested(std::nullopt));
  EXPECT_EQ(w.leaving, 0);
  EXPECT_TRUE(h.exit_requested(0));
  EXPECT_EQ(w.leaving, 1);
  EXPECT_EQ(w.hurried, 1);
  EXPECT_TRUE(w.finalized.empty());
}

TEST(RunEvents, UnsettledRecordingIsFinishedOffTheMainThreadFirst) {
  World w;
  w.recording = true;
  setup::ExitHandler h(w.leaving_hooks());
  EXPECT_FALSE(h.exit_requested(3));
  EXPECT_FALSE(h.exit_requested(3));  // a second request meanwhile starts no second wait
  ASSERT_EQ(w.jobs.size(), 1u);
  EXPECT_TRUE(w.finalized.empty());
  w.jobs[0]();
  EXPECT_EQ(w.finalized, std::vector<std::chrono::seconds>{setup::RECORDING_EXIT_WAIT});
  EXPECT_EQ(w.asked_again, std::vector<int>{3});
  EXPECT_TRUE(h.exit_requested(3));
  EXPECT_EQ(w.finalized.size(), 1u);
}

TEST(RunEvents, SettledRecordingIsNotWaitedForAgain) {
  World w;
  w.recording = true;
  w.settled = true;
  setup::ExitHandler h(w.leaving_hooks());
  EXPECT_TRUE(h.exit_requested(0));
  EXPECT_TRUE(w.jobs.empty());
  EXPECT_EQ(w.hurried, 0);
}

TEST(RunEvents, WaitingUpdateIsInstalledThenExitsWithTheSameCode) {
  World w;
  w.update_waiting = true;
  setup::ExitHandler h(w.leaving_hooks());
  EXPECT_FALSE(h.exit_requested(7));
  EXPECT_EQ(w.installed, std::vector<int>{7});
  EXPECT_TRUE(h.exit_requested(7));
  EXPECT_EQ(w.installed.size(), 1u);
}

TEST(RunEvents, FinalExitEndsPoolWorkBeforeTheClipboardAndDragFiles) {
  // A capture still being saved when the loop ends reaches the clipboard handed to a clipboard
  // manager, and its drag-out copy is cleared with the rest.
  World w;
  std::vector<std::string> steps;
  auto l = w.leaving_hooks();
  l.finish_pool_work = [&] { steps.push_back("pool work"); };
  l.clear_drag_files = [&] { steps.push_back("clipboard and drag files"); };
  l.flush_words = [&] { steps.push_back("words"); };
  setup::ExitHandler h(std::move(l));
  h.final_exit();
  EXPECT_EQ(steps, (std::vector<std::string>{"pool work", "clipboard and drag files", "words"}));
}

}  // namespace
