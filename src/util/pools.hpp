// The two worker pools: the async pool (fixed, one thread per core) runs asynchronous
// commands; the blocking pool (grows up to a bound) runs files, encoding, network and waits.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace pools {

enum class Pool { Async, Blocking };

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

}  // namespace pools
