// The platform's capture stream as the engine sees it: pictures of the area, the computer's
// sound and the microphone, all delivered one at a time from one serial queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture/frame.hpp"
#include "record/samples.hpp"

namespace record {

struct StreamConfig {
  std::uint32_t width = 2;  // the even pixel size of the area
  std::uint32_t height = 2;
  bool shows_cursor = true;
  bool show_clicks = false;
  std::uint32_t fps = 30;
  capture::Rect source_rect;  // points, relative to the display's origin
  capture::DisplayInfo display;
  bool captures_audio = false;      // the monitor of the default output, 48 kHz stereo
  bool capture_microphone = false;  // 48 kHz mono
  std::optional<std::string> microphone_device;
};

class Stream {
 public:
  virtual ~Stream() = default;
  using OnSample = std::function<void(const Sample&)>;
  using OnStopped = std::function<void(std::string error)>;
  // Starts the producers; `started` gets an error text or none once it knows.
  virtual void start(OnSample on_sample, OnStopped on_stopped,
                     std::function<void(std::optional<std::string>)> started) = 0;
  // Stops the producers; `stopped` gets an error text or none once they have stopped.
  virtual void stop(std::function<void(std::optional<std::string>)> stopped) = 0;
  // Click highlights were drawn since the start.
  virtual std::uint64_t clicks_seen() { return 0; }
};

}  // namespace record
