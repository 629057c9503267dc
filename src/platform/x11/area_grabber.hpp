// The grab thread of a recording: pictures of one area of the screen at the frame rate through
// XShm, on a connection of its own. XDamage tells when nothing changed in the area: such a tick
// gives an idle frame without a picture, which the engine writes as a copy of the last one.
// The pointer is drawn from XFixes; clicks come from XInput2's raw button events and are drawn
// as rings.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "record/samples.hpp"

namespace platform::x11 {

struct AreaSpec {
  int x = 0;  // root-window pixels of the area's top-left corner
  int y = 0;
  std::uint32_t width = 2;
  std::uint32_t height = 2;
  std::uint32_t fps = 30;
  bool cursor = true;
  bool clicks = false;
};

class AreaGrabber {
 public:
  using Deliver = std::function<void(record::Sample)>;
  using Failed = std::function<void(std::string)>;
  static std::expected<std::unique_ptr<AreaGrabber>, std::string> open(const AreaSpec& spec, Deliver deliver,
                                                                       Failed failed);
  ~AreaGrabber();
  void stop();
  std::uint64_t clicks_seen() const { return clicks_.load(); }

 private:
  AreaGrabber() = default;
  void run();
  struct X;
  std::unique_ptr<X> x_;
  AreaSpec spec_;
  Deliver deliver_;
  Failed failed_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> clicks_{0};
  std::thread thread_;
};

// Whether the display server reports raw button presses (XInput 2.0 or later).
bool clicks_supported();

}  // namespace platform::x11
