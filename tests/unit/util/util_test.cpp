/*
 * Checks small helpers against the real file system, clock, threads and GLib main loop. The
 * main-thread tests share an order: this thread is marked first, workers post jobs, the loop runs
 * here until a posted job quits it, and only then are the results read. Whether jobs are accepted,
 * the time zone and the registry outlive a single test, so the first two are put back at the end
 * and the registry test uses types of its own.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag.hpp"
#include "test_support.hpp"
#include "util/atomic_file.hpp"
#include "util/main_thread.hpp"
#include "util/pools.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(Uuid, IsVersionFourAndRandom) {
  std::set<std::string> seen;
  // The fixed 4 is the version, and one of 8, 9, a or b carries the variant bits; the other digits
  // are free.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 200; ++i) {
    auto u = uuid::v4();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto f = dir / "state.json";
  ASSERT_TRUE(atomic_file::write(f, "first"));
  ASSERT_TRUE(atomic_file::write(f, "second, longer"));
  EXPECT_EQ(test_support::read_file(f), "second, longer");
  // Two writes and a single entry: the temporary file became the target or was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  auto failed = atomic_file::write(dir / "no-folder" / "x", "x");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("could not create"), std::string::npos);
}

TEST(TimeText, ParsesOnlyTimesNamingExactlyOneLocalMoment) {
  const char* old_tz = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer that getenv gave. Whether TZ was
  // set at all is remembered by old_tz, as an empty TZ means something other than none.
  std::string saved = old_tz != nullptr ? old_tz : "";
  ::setenv("TZ", "Europe/London", 1);
  ::tzset();
  EXPECT_TRUE(time_text::parse_local_unique("2024-06-01 12:00:00").has_value());
  // In London the clock goes from 01:00 straight to 02:00 on this day, so 01:30 names no moment.
  EXPECT_FALSE(time_text::parse_local_unique("2024-03-31 01:30:00").has_value());  // skipped
  // Here the clock goes back from 02:00 to 01:00, so 01:30 names two moments an hour apart.
  EXPECT_FALSE(time_text::parse_local_unique("2024-10-27 01:30:00").has_value());  // repeated
  EXPECT_FALSE(time_text::parse_local_unique("2024-06-01T12:00:00").has_value());
  EXPECT_FALSE(time_text::parse_local_unique("2024-06-01 12:00").has_value());
  // mktime alone would turn 30 February into 1 March, so being accepted by it is not enough.
  EXPECT_FALSE(time_text::parse_local_unique("2024-02-30 12:00:00").has_value());
  auto t = time_text::parse_local_unique("2024-06-01 12:00:00");
  EXPECT_EQ(time_text::local_seconds(*t), "2024-06-01 12:00:00");
  // Milliseconds are padded to three digits: 42 becomes .042.
  EXPECT_EQ(time_text::local_millis(*t + std::chrono::milliseconds(42)), "2024-06-01 12:00:00.042");
  if (old_tz != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(MainThread, CallRunsOnTheLoopAndFailsOnceTheLoopIsGone) {
  main_thread::mark_current();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::expected<std::thread::id, std::string> ran_on;
  std::expected<int, std::string> value;
  auto worker = std::thread([&] {
    // call blocks the worker until the loop has run the job and handed back its result, so the two
    // calls and the quit happen in this order.
    ran_on = main_thread::call([] { return std::this_thread::get_id(); });
    value = main_thread::call([] { return 41 + 1; });
    main_thread::post([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  // The join comes before the reads because the worker writes ran_on and value without a lock.
  worker.join();
  ASSERT_TRUE(ran_on);
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(main_thread::is_current());

  main_thread::set_accepting(false);
  std::expected<int, std::string> late;
  // No loop is running now, so a call that queued its job instead of failing at once would hang in
  // this join.
  std::thread([&] { late = main_thread::call([] { return 1; }); }).join();
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().starts_with("could not reach the main thread: ")) << late.error();
  // This setting is not tied to the loop, so leaving it off would make later calls in the same
  // process fail.
  main_thread::set_accepting(true);
  g_main_loop_unref(loop);
}

TEST(MainThread, TimersRunOnceOnTheLoopAfterTheirDelayUnlessCancelled) {
  main_thread::mark_current();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  std::vector<std::pair<std::string, Clock::duration>> ran;
  std::vector<std::thread::id> ran_on;
  // The name is captured by copy because the parameter is gone when the timer fires. The two lists
  // need no lock, as the loop thread alone appends to them.
  auto note = [&](std::string name) {
    return [&, name] {
      ran.emplace_back(name, Clock::now() - started);
      ran_on.push_back(std::this_thread::get_id());
    };
  };
  main_thread::Timer kept, dropped_here, dropped_there;
  bool cancelled_there = false;
  // Set from a worker, as the core's threads do; one is cancelled from the worker, one from the loop.
  std::thread([&] {
    // The longest delay is set first, so the order in which the jobs run has to come from the
    // delays and not from the order of setting.
    kept = main_thread::post_after(std::chrono::milliseconds(120), note("kept"));
    dropped_here = main_thread::post_after(std::chrono::milliseconds(60), note("dropped on the loop"));
    dropped_there = main_thread::post_after(std::chrono::milliseconds(30), note("dropped by the worker"));
    (void)main_thread::post_after(std::chrono::milliseconds(20), note("first"));
    // The loop is not running yet, so this cancel surely comes before the 30 ms job could run.
    cancelled_there = main_thread::cancel(dropped_there);
  }).join();
  ASSERT_TRUE(kept && dropped_here && dropped_there);
  (void)main_thread::post_after(std::chrono::milliseconds(10), [&] { EXPECT_TRUE(main_thread::cancel(dropped_here)); });
  (void)main_thread::post_after(std::chrono::milliseconds(400), [loop] { g_main_loop_quit(loop); });
  // The 10 ms job cancels the one due at 60 ms, "first" runs at about 20 ms and "kept" at about
  // 120 ms, and the quit at 400 ms leaves time for a wrongly surviving job to show itself.
  g_main_loop_run(loop);

  EXPECT_TRUE(cancelled_there);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].first, "first");
  EXPECT_EQ(ran[1].first, "kept");
  EXPECT_GE(ran[0].second, std::chrono::milliseconds(20));
  EXPECT_GE(ran[1].second, std::chrono::milliseconds(120));
  for (auto id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());
  // A timer that has run, or was cancelled, cancels no more.
  EXPECT_FALSE(main_thread::cancel(kept));
  EXPECT_FALSE(main_thread::cancel(dropped_here));
  EXPECT_FALSE(main_thread::cancel(main_thread::Timer{}));

  // Once the loop takes no work, no timer is set.
  main_thread::set_accepting(false);
  // The returned timer is empty and converts to false, which is how the caller learns that nothing
  // was set.
  EXPECT_FALSE(main_thread::post_after(std::chrono::milliseconds(1), [] {}));
  main_thread::set_accepting(true);
  g_main_loop_unref(loop);
}

TEST(Pools, ResultsAndLostWorkers) {
  auto ok = pools::blocking([] { return std::string("done"); });
  EXPECT_EQ(pools::wait(ok), "done");
  // The panic ends the job without a value, and its text reaches the waiter after the fixed
  // prefix.
  auto lost = pools::blocking([]() -> int { diag::panic("encoder state broken"); });
  auto r = pools::wait(lost);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "worker did not complete: encoder state broken");
}

TEST(Threads, NamesAndStacks) {
  std::optional<std::string> seen;
  threads::spawn("uploader", [&] { seen = threads::current_name(); }).join();
  EXPECT_EQ(seen, "uploader");
  std::thread([&] { seen = threads::current_name(); }).join();
  // A thread not started through spawn has no name to report, which is nullopt and not an empty
  // string.
  EXPECT_EQ(seen, std::nullopt);

  // A body that needs more than the default 8 MiB would crash; this one needs 6 MiB of a 16 MiB stack.
  auto big = threads::run_with_stack(16 * 1024 * 1024, "big-stack", [] {
    // volatile keeps the two writes, and touching both ends makes the body really use the whole 6
    // MiB.
    volatile char buf[6 * 1024 * 1024];
    buf[0] = 1;
    buf[sizeof buf - 1] = 1;
  });
  ASSERT_TRUE(big);
  EXPECT_TRUE(*big);
  auto panicked = threads::run_with_stack(1024 * 1024, "ctx", [] { diag::panic("no"); });
  // The result has two layers: the outer one says that the thread could be run, the inner one
  // whether its body ended without a panic.
  ASSERT_TRUE(panicked);
  EXPECT_FALSE(*panicked);
}

namespace {
struct Counter {
  int value = 0;
};
// Kept out of manage so that asking for it is a mistake by design.
struct NeverRegistered {};
}  // namespace

TEST(Registry, OneValuePerTypeAndMistakesPanic) {
  registry::manage<Counter>();
  registry::get<Counter>().value = 7;
  EXPECT_EQ(registry::get<Counter>().value, 7);
  // A second manage throws instead of replacing the value, since others may hold a reference to
  // the first.
  EXPECT_THROW(registry::manage<Counter>(), diag::Panicked);
  EXPECT_THROW(registry::get<NeverRegistered>(), diag::Panicked);
  // The failed get did not create an entry.
  EXPECT_FALSE(registry::has<NeverRegistered>());
}
