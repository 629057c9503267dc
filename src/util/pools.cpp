#include "util/pools.hpp"

#include <algorithm>
#include <atomic>

#include "util/threads.hpp"

namespace pools {
namespace {

constexpr std::size_t BLOCKING_MAX_THREADS = 64;
// How long a drain waits at a time before it lets `meanwhile` run again.
constexpr auto DRAIN_STEP = std::chrono::milliseconds(5);

// The pool whose worker the calling thread is, if any.
thread_local WorkerPool* t_pool = nullptr;

}  // namespace

WorkerPool::WorkerPool(std::string name, std::size_t fixed, std::size_t max) : name_(std::move(name)), max_(max) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < fixed; ++i) start_thread_locked();
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (closed_ && t_pool == nullptr) {
    lock.unlock();
    job = nullptr;  // released here, outside the lock: a waiting future sees a broken promise
    return;
  }
  queue_.push_back(std::move(job));
  if (idle_ == 0 && threads_.size() < max_) start_thread_locked();
  lock.unlock();
  wake_.notify_one();
}

void WorkerPool::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool WorkerPool::idle() {
  std::lock_guard lock(mutex_);
  return queue_.empty() && running_ == 0;
}

bool WorkerPool::wait_idle_until(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  return settled_.wait_until(lock, until, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t WorkerPool::count() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::start_thread_locked() {
  std::string name = name_ + "-" + std::to_string(threads_.size() + 1);
  threads_.push_back(threads::spawn(name, [this] { work(); }));
}

void WorkerPool::work() {
  t_pool = this;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    threads::guarded(job);
    job = nullptr;  // what the job held goes before the pool counts it as done
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    settled_.notify_all();
  }
}

bool drain(std::initializer_list<WorkerPool*> pools, std::chrono::milliseconds limit,
           const std::function<void()>& meanwhile) {
  for (auto* p : pools) p->close();
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A job of one pool may be waiting on another's, so all must be idle at the same time.
    bool all = true;
    for (auto* p : pools) all = all && p->idle();
    if (all) return true;
    if (meanwhile) meanwhile();
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    for (auto* p : pools) {
      if (!p->wait_idle_until(std::min(until, now + DRAIN_STEP))) break;
    }
  }
}

namespace {
std::atomic<bool> g_made{false};

WorkerPool& pool_for(Pool pool) {
  // Created on first use and never destroyed: the exit drains them, and a job that outlived
  // the drain's limit must still find its pool.
  static auto* async_pool = new WorkerPool("async", std::max(1u, std::thread::hardware_concurrency()),
                                           std::max(1u, std::thread::hardware_concurrency()));
  static auto* blocking_pool = new WorkerPool("blocking", 0, BLOCKING_MAX_THREADS);
  g_made = true;
  return pool == Pool::Async ? *async_pool : *blocking_pool;
}
}  // namespace

void submit(Pool pool, std::function<void()> job) { pool_for(pool).submit(std::move(job)); }

std::size_t thread_count(Pool pool) { return pool_for(pool).count(); }

bool drain_for_exit(std::chrono::milliseconds limit, const std::function<void()>& meanwhile) {
  if (!g_made) return true;  // nothing ever ran on them
  return drain({&pool_for(Pool::Async), &pool_for(Pool::Blocking)}, limit, meanwhile);
}

bool idle() { return !g_made || (pool_for(Pool::Async).idle() && pool_for(Pool::Blocking).idle()); }

}  // namespace pools
