// The two worker pools: the async pool (fixed, one thread per core) runs asynchronous
// commands; the blocking pool (grows up to a bound) runs files, encoding, network and waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace pools {

enum class Pool { Async, Blocking };

// A set of named worker threads taking jobs from one queue: `fixed` threads from the start,
// more (up to `max`) while every thread is busy. The application's two pools live as long as
// the process; a pool made elsewhere (tests) stops and joins its threads when destroyed.
class WorkerPool {
 public:
  WorkerPool(std::string name, std::size_t fixed, std::size_t max);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`. Once the pool is closed, only a job submitted from a worker of some pool
  // (work already in flight, like a command waiting on a blocking step) is taken; any other is
  // dropped unrun, which releases what it holds (a waiting future sees a broken promise).
  void submit(std::function<void()> job);
  // Takes no new work from outside from now on (see `submit`).
  void close();
  // Whether no job is queued or running.
  bool idle();
  // Waits up to `until` for the pool to be idle; gives whether it is.
  bool wait_idle_until(std::chrono::steady_clock::time_point until);
  std::size_t count();

 private:
  void start_thread_locked();
  void work();

  std::string name_;
  std::size_t max_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
};

// Closes `pools` to new work from outside and waits, up to `limit` in all, for what is queued
// or running on them to end, calling `meanwhile` between short waits (the main thread runs the
// jobs a worker may be waiting for there). Gives whether every pool is idle.
bool drain(std::initializer_list<WorkerPool*> pools, std::chrono::milliseconds limit,
           const std::function<void()>& meanwhile);

// Queues `job` on a pool. Never blocks the caller.
void submit(Pool pool, std::function<void()> job);

// Runs `fn` on the blocking pool and gives a future of its result.
template <class F>
auto blocking(F fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto future = task->get_future();
  submit(Pool::Blocking, [task] { (*task)(); });
  return future;
}

// Waits for a worker's result; a worker that threw gives "worker did not complete: {e}".
template <class R>
auto wait(std::future<R>& future) -> std::expected<R, std::string> {
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string("worker did not complete: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("worker did not complete: unknown failure"));
  }
}

// Number of threads currently in each pool (for tests and diagnostics).
std::size_t thread_count(Pool pool);

// The process is ending: both pools take no new work from outside, and what they run is given
// up to `limit` to end (see `drain`). Gives whether it all ended.
bool drain_for_exit(std::chrono::milliseconds limit, const std::function<void()>& meanwhile);

// Whether both pools are idle.
bool idle();

}  // namespace pools
