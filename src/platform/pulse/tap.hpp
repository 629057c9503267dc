// Recording one sound source of the sound server as 48 kHz signed 16-bit chunks of 20 ms, on a
// thread of its own, with times on the recording's monotonic clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "record/samples.hpp"

namespace platform::pulse {

// The monitor of the default output: the computer's own sound.
inline constexpr const char* DEFAULT_MONITOR = "@DEFAULT_MONITOR@";

class Tap {
 public:
  using Deliver = std::function<void(record::Sample)>;
  using Failed = std::function<void(std::string)>;
  // Connects to `source` (none: the default input) and starts reading.
  static std::expected<std::unique_ptr<Tap>, std::string> open(std::optional<std::string> source,
                                                               std::uint32_t channels, record::Lane lane,
                                                               Deliver deliver, Failed failed);
  ~Tap();
  void stop();

 private:
  Tap() = default;
  void run();
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::uint32_t channels_ = 2;
  record::Lane lane_ = record::Lane::Sound;
  Deliver deliver_;
  Failed failed_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Nanoseconds on the recording clock: the steady clock, which the engine's pauses and stop
// read too.
std::int64_t clock_ns();

}  // namespace platform::pulse
