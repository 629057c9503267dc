#include "util/pools.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "util/threads.hpp"

namespace pools {
namespace {

constexpr std::size_t BLOCKING_MAX_THREADS = 64;

class WorkerPool {
 public:
  WorkerPool(std::string name, std::size_t fixed, std::size_t max)
      : name_(std::move(name)), max_(max) {
    for (std::size_t i = 0; i < fixed; ++i) start_thread();
  }

  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ == 0 && threads_ < max_) start_thread_locked();
    lock.unlock();
    wake_.notify_one();
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void start_thread() {
    std::lock_guard lock(mutex_);
    start_thread_locked();
  }

  void start_thread_locked() {
    ++threads_;
    std::string name = name_ + "-" + std::to_string(threads_);
    // Workers live as long as the process; they are never joined.
    threads::spawn_detached(name, [this] { work(); });
  }

  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        wake_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      threads::guarded(job);
    }
  }

  std::string name_;
  std::size_t max_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

WorkerPool& pool_for(Pool pool) {
  // Created on first use and never destroyed: workers may still run during exit.
  static auto* async_pool = new WorkerPool("async", std::max(1u, std::thread::hardware_concurrency()),
                                           std::max(1u, std::thread::hardware_concurrency()));
  static auto* blocking_pool = new WorkerPool("blocking", 0, BLOCKING_MAX_THREADS);
  return pool == Pool::Async ? *async_pool : *blocking_pool;
}
}  // namespace

void submit(Pool pool, std::function<void()> job) { pool_for(pool).submit(std::move(job)); }

std::size_t thread_count(Pool pool) { return pool_for(pool).count(); }

}  // namespace pools
