/*
 * Producers append under the mutex and one thread takes samples from the front, so the handler
 * never runs twice at once; stopping refuses new samples but still delivers the queued ones.
 */
#include "record/sample_queue.hpp"

#include "diag/diag.hpp"
#include "util/threads.hpp"

namespace record {

SampleQueue::SampleQueue(std::function<void(const Sample&)> handler) : handler_(std::move(handler)) {
  thread_ = threads::spawn(QUEUE_LABEL, [this] { run(); });
}

SampleQueue::~SampleQueue() { drain_and_stop(); }

void SampleQueue::push(Sample sample) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (items_.size() >= LIMIT) {
      if (dropped_++ == 0) diag::log("the recording queue is full; dropping samples");
      return;
    }
    items_.push_back(std::move(sample));
  }
  cv_.notify_one();
}

void SampleQueue::drain_and_stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  // A thread cannot join itself, so a call from within the handler only sets the flag.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::uint64_t SampleQueue::dropped() {
  std::lock_guard lock(mu_);
  return dropped_;
}

void SampleQueue::run() {
  for (;;) {
    Sample s;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !items_.empty() || stopping_; });
      // Empty here means stopping, as the wait ends otherwise only with a sample.
      if (items_.empty()) return;
      s = std::move(items_.front());
      items_.pop_front();
    }
    // Called without the lock, so a slow handler does not block push.
    handler_(s);
  }
}

}  // namespace record
