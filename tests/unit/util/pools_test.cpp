#include "util/pools.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "util/main_thread.hpp"

namespace {

using namespace std::chrono_literals;

TEST(PoolDrain, EndsQueuedRunningAndNestedWorkThenDropsNewWork) {
  pools::WorkerPool commands("test-async", 1, 1);
  pools::WorkerPool blocking("test-blocking", 0, 4);
  // A running command waits for something only the draining thread does (as a capture waits
  // for the main thread), then hands a step to the other pool and waits for it.
  std::promise<void> gate;
  std::atomic<bool> nested_done{false}, command_done{false}, queued_done{false};
  commands.submit([&] {
    gate.get_future().wait();
    std::promise<void> step;
    blocking.submit([&] {
      std::this_thread::sleep_for(20ms);
      nested_done = true;
      step.set_value();
    });
    step.get_future().wait();
    command_done = true;
  });
  commands.submit([&] { queued_done = true; });

  int meanwhile_calls = 0;
  bool drained = pools::drain({&commands, &blocking}, 10s, [&] {
    if (meanwhile_calls++ == 0) gate.set_value();
  });
  EXPECT_TRUE(drained);
  EXPECT_TRUE(nested_done);
  EXPECT_TRUE(command_done);
  EXPECT_TRUE(queued_done);

  // Work from outside after the drain is dropped unrun: what it holds is released, and a
  // waiter hears that the worker did not complete instead of waiting for ever.
  auto held = std::make_shared<int>(1);
  std::atomic<bool> ran{false};
  commands.submit([held, &ran] { ran = true; });
  auto task = std::make_shared<std::packaged_task<int()>>([] { return 1; });
  auto future = task->get_future();
  blocking.submit([task] { (*task)(); });
  task.reset();
  auto late = pools::wait(future);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().starts_with("worker did not complete: ")) << late.error();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(commands.idle());
  EXPECT_FALSE(ran);
}

TEST(PoolDrain, GivesUpOnAHungJobAtItsLimit) {
  pools::WorkerPool pool("test-hung", 1, 1);
  std::promise<void> release;
  auto released = release.get_future().share();
  pool.submit([released] { released.wait(); });
  EXPECT_FALSE(pools::drain({&pool}, 50ms, [] {}));
  EXPECT_FALSE(pool.idle());
  release.set_value();
  EXPECT_TRUE(pool.wait_idle_until(std::chrono::steady_clock::now() + 10s));
}

TEST(MainThread, PostedJobsDroppedAtTheEndAnswerTheirWaiterAtOnce) {
  main_thread::mark_current();
  std::atomic<bool> done{false}, ran{false};
  std::expected<int, std::string> got;
  std::thread waiter([&] {
    got = main_thread::call([&] {
      ran = true;
      return 8;
    });
    done = true;
  });
  // No loop runs: without the drop the waiter would wait for ever.
  while (!done) {
    main_thread::drop_posted();
    std::this_thread::yield();
  }
  waiter.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("could not reach the main thread: ")) << got.error();
  EXPECT_FALSE(ran);
}

}  // namespace
