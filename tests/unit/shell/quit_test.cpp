/*
 * Drives the guards that run before the application quits, restarts or reopens: one asks about
 * unsaved work, the other settles a running recording. The guards see the application only through
 * replaceable hooks, which here read a `World` of plain values and note each action in order.
 * Dialogs go to a fake host that records their JSON and answers by plan. Guards are run on a
 * worker through `on_worker`, or started by `quit_from_menu` while the test keeps the main loop
 * turning.
 */
#include "shell/quit.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "shell/dialog_fake.hpp"
#include "test_support.hpp"
#include "util/registry.hpp"

namespace {

using dialog_fake::on_worker;
using dialog_fake::Page;
using quit::Finalized;
using quit::Leaving;
using quit::Pending;

std::string log_text() { return test_support::read_file(test_support::home() / ".local/state/Kinbolt/kinbolt.log"); }

// The rest of the application as the guards see it, with what they did to it.
struct World {
  // Labels of the windows that count as open. Unsaved editor or settings work is only counted
  // while its window is listed here.
  std::set<std::string> windows;
  bool editor_dirty = false;
  std::size_t uploads = 0;
  bool report = false;
  std::size_t jobs = 0;
  std::vector<Finalized> finals;  // answers of finalize_for_quit, in order
  std::vector<std::string> done;
};

// The quit thread writes what it did while the test's loop reads it.
std::mutex g_done_mutex;

class QuitGuards : public dialog_fake::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The registry outlives a single test, so the object is registered once and its flag cleared
    // each time. `RECORDING_SETTLED` is global too and needs the same reset.
    if (!registry::has<quit::SettingsDirty>()) registry::manage<quit::SettingsDirty>();
    registry::get<quit::SettingsDirty>().dirty = false;
    quit::RECORDING_SETTLED = false;
    quit::update_neighbours([this](quit::Neighbours& n) {
      n.window_exists = [this](std::string_view l) { return world.windows.contains(std::string(l)); };
      n.bring_forward = [this](std::string_view l) -> std::expected<void, std::string> {
        note("forward " + std::string(l));
        return {};
      };
      n.editor_dirty = [this] { return world.editor_dirty; };
      n.uploads_running = [this] { return world.uploads; };
      n.report_sending = [this] { return world.report; };
      n.working_jobs = [this] { return world.jobs; };
      n.cancel_working = [this](std::chrono::milliseconds limit) {
        note("cancel jobs within " + std::to_string(limit.count()) + "ms");
      };
      n.finalize_for_quit = [this](std::chrono::seconds wait) {
        note("finalize " + std::to_string(wait.count()) + "s");
        // An empty script answers with the default `Finalized`, which stands for nothing being
        // recorded.
        if (world.finals.empty()) return Finalized{};
        auto f = world.finals.front();
        world.finals.erase(world.finals.begin());
        return f;
      };
      n.hurry_saving = [this] { note("hurry"); };
      // Only noted, so the test process survives and can check the code and its place in the
      // order.
      n.exit = [this](int code) { note("exit " + std::to_string(code)); };
    });
  }
  void TearDown() override {
    // The hooks capture this fixture, so they are replaced before it goes away; otherwise a later
    // call would reach a destroyed object.
    quit::update_neighbours([](quit::Neighbours& n) { n = quit::Neighbours{}; });
    DialogTest::TearDown();
  }
  void note(std::string what) {
    std::lock_guard lock(g_done_mutex);
    world.done.push_back(std::move(what));
  }
  // Returns a copy made under the lock, so a polling loop can look at it while the quit thread is
  // still adding notes.
  std::vector<std::string> done() {
    std::lock_guard lock(g_done_mutex);
    return world.done;
  }
  World world;
};

TEST(QuitWords, PendingLinesAndDescription) {
  // The order is annotations, settings, upload, report, working, as the description below spells
  // out; the lost lines follow the same order.
  Pending all{true, true, true, true, true};
  EXPECT_EQ(
      quit::lost_lines(all),
      (std::vector<std::string>{"Annotations in the editor that are not saved", "Settings you changed but did not save",
                                "An upload that is still running", "A problem report that is still being sent",
                                "A trim or a GIF that is still being made"}));
  EXPECT_EQ(quit::describe(Pending{false, true, false, false, true}),
            "Pending { annotations: false, settings: true, upload: false, report: false, working: true }");
  auto buttons = quit::cancel_or("Restart anyway");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].label, "Cancel");
  EXPECT_EQ(buttons[0].look, dialogs::Look::Primary);
  EXPECT_EQ(buttons[1].label, "Restart anyway");
  EXPECT_EQ(buttons[1].look, dialogs::Look::Danger);
}

TEST_F(QuitGuards, NothingPendingGoesAheadWithoutAsking) {
  world.editor_dirty = true;                          // no editor window: not counted
  registry::get<quit::SettingsDirty>().dirty = true;  // no settings window either
  EXPECT_TRUE(on_worker([] { return quit::confirm(Leaving::Quitting); }));
  EXPECT_TRUE(host->specs.empty());
  EXPECT_TRUE(host->events.empty());
}

TEST_F(QuitGuards, CancelBringsForwardTheWindowHoldingTheWork) {
  struct Case {
    std::set<std::string> windows;
    bool editor, settings, report;
    std::size_t uploads, jobs;
    std::string forward;  // empty: nothing brought forward
    std::string list;
  };
  // The first window with pending work wins: editor before settings, settings before report.
  // Uploads have no window, so the last case brings nothing forward although the clean editor is
  // open, and three uploads still give one line in the singular.
  std::vector<Case> cases = {
      {{"editor", "settings"},
       true,
       true,
       false,
       1,
       0,
       "forward editor",
       R"(["Annotations in the editor that are not saved","Settings you changed but did not save","An upload that is still running"])"},
      {{"settings", "report"},
       false,
       true,
       true,
       0,
       0,
       "forward settings",
       R"(["Settings you changed but did not save","A problem report that is still being sent"])"},
      {{"report"}, false, false, true, 0, 0, "forward report", R"(["A problem report that is still being sent"])"},
      {{"player"}, false, false, false, 0, 2, "forward player", R"(["A trim or a GIF that is still being made"])"},
      {{}, false, false, false, 0, 2, "", R"(["A trim or a GIF that is still being made"])"},  // no player window
      {{"editor"}, false, false, false, 3, 0, "", R"(["An upload that is still running"])"},
  };
  for (const auto& c : cases) {
    // Also empties `done`, so each case is compared with its own notes alone.
    world = World{};
    world.windows = c.windows;
    world.editor_dirty = c.editor;
    world.report = c.report;
    world.uploads = c.uploads;
    world.jobs = c.jobs;
    registry::get<quit::SettingsDirty>().dirty = c.settings;
    host->specs.clear();
    // The last number is the index of the button the page answers with: 0 is Cancel, 1 goes ahead.
    host->plans = {{Page::Answers, 150, 0}};
    EXPECT_FALSE(on_worker([] { return quit::confirm(Leaving::Quitting); }));
    ASSERT_EQ(host->specs.size(), 1u);
    EXPECT_EQ(host->specs[0], R"({"tone":"warning","icon":"power","title":"Quit Kinbolt?","text":"You would lose:",)"
                              R"("list":)" +
                                  c.list +
                                  R"(,"facts":[],"more":null,"buttons":[{"label":"Cancel","look":"primary"},)"
                                  R"({"label":"Quit anyway","look":"danger"}],"cancel":0,"default":0})");
    EXPECT_EQ(world.done, c.forward.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.forward});
  }
  // Written by the first case, the only one with annotations, settings and an upload all pending.
  EXPECT_NE(log_text().find("Quitting with unsaved work (Pending { annotations: true, settings: true, upload: true, "
                            "report: false, working: false }): cancelled\n"),
            std::string::npos);
}

TEST_F(QuitGuards, LeavingAnywayCancelsRunningJobs) {
  world.windows = {"player"};
  world.jobs = 1;
  host->plans = {{Page::Answers, 150, 1}};
  EXPECT_TRUE(on_worker([] { return quit::confirm(Leaving::Restarting); }));
  EXPECT_NE(host->specs[0].find(R"("title":"Restart Kinbolt to update?")"), std::string::npos);
  EXPECT_NE(host->specs[0].find(R"({"label":"Restart anyway","look":"danger"})"), std::string::npos);
  // The whole list is compared, so going ahead must not bring the player forward as cancelling
  // would. The limit keeps a stuck job from holding up the exit.
  EXPECT_EQ(world.done, (std::vector<std::string>{"cancel jobs within 3000ms"}));
  EXPECT_NE(
      log_text().find("Restarting with unsaved work (Pending { annotations: false, settings: false, upload: false, "
                      "report: false, working: true }): going ahead\n"),
      std::string::npos);
}

TEST_F(QuitGuards, RecordingGuardOutcomes) {
  // Nothing recording.
  EXPECT_TRUE(on_worker([] { return quit::settle_recording(Leaving::Quitting); }));
  EXPECT_TRUE(quit::RECORDING_SETTLED);
  EXPECT_TRUE(host->specs.empty());

  // Lost: the user is told, and the leaving goes ahead.
  world.finals = {{Finalized::Kind::Lost, "the disk is full"}};
  host->plans = {{Page::Answers, 150, 0}};
  // `RECORDING_SETTLED` is still true from the step before, yet the guard finalizes again and
  // reports the loss: the flag is a result, not a way to skip the work.
  EXPECT_TRUE(on_worker([] { return quit::settle_recording(Leaving::Quitting); }));
  EXPECT_NE(host->specs.back().find(R"("tone":"error","icon":"error","title":"Kinbolt could not save the recording",)"
                                    R"("text":"the disk is full")"),
            std::string::npos);

  // Still saving, the user waits.
  quit::RECORDING_SETTLED = false;
  world.done.clear();
  world.finals = {{Finalized::Kind::StillSaving, ""}};
  host->plans = {{Page::Answers, 150, 0}};
  EXPECT_FALSE(on_worker([] { return quit::settle_recording(Leaving::Reopening); }));
  EXPECT_FALSE(quit::RECORDING_SETTLED);
  EXPECT_NE(host->specs.back().find(R"("tone":"warning","icon":"record","title":"Kinbolt is still saving a recording",)"
                                    R"("text":"Reopening now would lose it. It takes a few more seconds.")"),
            std::string::npos);
  EXPECT_EQ(world.done, (std::vector<std::string>{"finalize 30s"}));

  // Still saving, the user leaves anyway: hurry the writer, wait five seconds more.
  world.done.clear();
  // The first answer leads to the question, the second comes after the hurry. Still saving after
  // those five seconds no longer stops the leaving: there is one dialog, the flag is set and the
  // result is true.
  world.finals = {{Finalized::Kind::StillSaving, ""}, {Finalized::Kind::StillSaving, ""}};
  host->plans = {{Page::Answers, 150, 1}};
  EXPECT_TRUE(on_worker([] { return quit::settle_recording(Leaving::Quitting); }));
  EXPECT_TRUE(quit::RECORDING_SETTLED);
  EXPECT_EQ(world.done, (std::vector<std::string>{"finalize 30s", "hurry", "finalize 5s"}));
}

TEST_F(QuitGuards, QuitFromMenuAsksFirstAndNeverWaitsForTheRecordingWhenCancelled) {
  world.windows = {"editor"};
  world.editor_dirty = true;
  host->plans = {{Page::Answers, 150, 0}};
  quit::quit_from_menu();
  while (host->specs.empty() || host->exists) g_main_context_iteration(nullptr, FALSE);
  // The window is brought forward after the dialog has gone, on another thread, so this second
  // wait is for the note. The time limit makes a missing note fail the check below instead of
  // hanging.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (done().empty() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(world.done, (std::vector<std::string>{"forward editor"}));

  world.done.clear();
  host->plans = {{Page::Answers, 150, 1}};
  quit::quit_from_menu();
  // `specs` still holds the first dialog and cannot signal this round's progress, so the loop
  // waits for the exit note, the last step.
  until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((done().empty() || done().back() != "exit 0") && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
  }
  // The recording is finalized only after the user agrees to leave. The cancelled run above
  // therefore has no finalize note, and could not have waited up to 30 seconds for nothing.
  EXPECT_EQ(world.done, (std::vector<std::string>{"finalize 30s", "exit 0"}));
}

}  // namespace
