// A running recording, as the recording commands hold it, and what a recording starts from.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "capture/frame.hpp"
#include "record/record_error.hpp"

namespace record {

struct RecordingOptions {
  std::filesystem::path path;                    // the final path; the work file sits beside it
  std::optional<std::string> microphone_device;  // the sound server's source name
  capture::DisplayInfo display;
  capture::Rect rect;  // desktop points
  std::uint32_t fps = 30;
  bool hevc = false;
  bool system_audio = true;
  bool microphone = false;
  bool reduce_microphone_noise = false;  // carried along; the engine does not read it
  bool show_cursor = true;
  bool show_clicks = false;
};

class Recording {
 public:
  virtual ~Recording() = default;
  // Stops, finishes, mixes and places the file; gives the path it was saved under. Once only.
  virtual std::expected<std::filesystem::path, RecordError> stop() = 0;
  // Seconds recorded so far, pauses left out.
  virtual double elapsed() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool is_paused() = 0;
  // What went wrong while recording, for the user.
  virtual std::optional<std::string> failure() = 0;
  // A note decided at start (the refused microphone).
  virtual std::optional<std::string> notice() = 0;
  virtual std::uint64_t clicks_seen() { return 0; }
};

// The pixel size of `points` at `scale`: rounded, at least 2, even.
std::uint32_t pixels(double points, double scale);

}  // namespace record
