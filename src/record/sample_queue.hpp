// The one serial queue of a recording: every producer (the grab thread, the computer's sound,
// the microphone) pushes its samples here, and one thread hands them to the engine one at a
// time, in arrival order. Producers never wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "record/samples.hpp"

namespace record {

inline constexpr const char* QUEUE_LABEL = "com.tamsworthy.kinbolt.record";

class SampleQueue {
 public:
  // At most this many samples wait; beyond it a sample is dropped and counted.
  static constexpr std::size_t LIMIT = 1024;

  explicit SampleQueue(std::function<void(const Sample&)> handler);
  ~SampleQueue();
  SampleQueue(const SampleQueue&) = delete;
  SampleQueue& operator=(const SampleQueue&) = delete;

  void push(Sample sample);
  // Hands over what is queued, then ends the thread.
  void drain_and_stop();
  std::uint64_t dropped();

 private:
  void run();
  std::function<void(const Sample&)> handler_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Sample> items_;
  bool stopping_ = false;
  std::uint64_t dropped_ = 0;
  std::thread thread_;
};

}  // namespace record
