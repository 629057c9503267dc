// A one-way channel for completion messages: a platform callback only sends; the waiting
// thread decides what to do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace record {

template <typename T>
class Channel {
 public:
  enum class Got { Message, TimedOut, Closed };

  void send(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      queue_.push_back(std::move(value));
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Waits up to `limit` for a message.
  Got wait_for(std::chrono::steady_clock::duration limit, std::optional<T>* into = nullptr) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return !queue_.empty() || closed_; });
    if (!queue_.empty()) {
      if (into != nullptr) *into = std::move(queue_.front());
      queue_.pop_front();
      return Got::Message;
    }
    return closed_ ? Got::Closed : Got::TimedOut;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace record
