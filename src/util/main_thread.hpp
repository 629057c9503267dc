// The main thread runs the GLib main loop: every window, web view and the tray live there.
// Other threads hand work to it with `post`, or with `call` when they need the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace main_thread {

// Records the calling thread as the main thread. Called once by start-up.
void mark_current();

// Whether the calling thread is the main thread.
bool is_current();

// Whether the main loop is still taking work.
bool accepting();

// Starts or stops taking work; once stopped, `post` refuses and `call` fails with
// "could not reach the main thread: …". Start-up stops it when the loop ends.
void set_accepting(bool accepting);

// Queues `fn` on the main loop. Returns false when the loop no longer takes work.
bool post(std::function<void()> fn);

// A job that waits on the main loop for its time; the default value names none.
struct Timer {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
};

// Runs `fn` once on the main thread `delay` from now (from any thread). Returns no timer when
// the loop no longer takes work.
Timer post_after(std::chrono::milliseconds delay, std::function<void()> fn);

// Drops the timer's job unrun if it has not run yet (from any thread); false when it has run,
// was cancelled already or is none.
bool cancel(Timer timer);

// For the end of the process, once the loop has stopped: drops every job posted so far and
// every timer unrun, which wakes a waiting `call` with an error.
void drop_posted();

// Runs `fn` on the main thread and waits for its result (directly when already there).
template <class F>
auto call(F fn) -> std::expected<std::invoke_result_t<F>, std::string> {
  using R = std::invoke_result_t<F>;
  if (is_current()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  }
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  // The job alone holds the promise: a job dropped unrun breaks it, which wakes the wait below.
  if (!post([promise = std::move(promise), fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<R>) {
          fn();
          promise->set_value();
        } else {
          promise->set_value(fn());
        }
      })) {
    return std::unexpected(std::string("could not reach the main thread: the main loop has ended"));
  }
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string("could not reach the main thread: ") + e.what());
  }
}

}  // namespace main_thread
