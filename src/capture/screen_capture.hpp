// The screen-capture back end: freezes every display at once. One implementation per
// platform (X11Capture) and one for tests (TestCapture).
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "capture/frame.hpp"

namespace capture {

enum class Cursor { Hidden, Shown };

// How long the back end waits for any one answer of the display server.
inline constexpr int REQUEST_LIMIT_SECONDS = 20;

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // One frozen frame of every display, in the order the display server lists them; all or
  // nothing.
  virtual std::expected<std::vector<Frame>, CaptureError> capture_all(Cursor cursor) = 0;
  // Every display, same order, without capturing pixels.
  virtual std::expected<std::vector<DisplayInfo>, CaptureError> displays() = 0;
  // Makes ready what the first capture would otherwise set up (a connection, a shared image);
  // blocking, any thread but the main one. Nothing by default.
  virtual void warm_up() {}
};

// A back end that hands out prepared frames or a prepared failure, for tests of the code
// above the platform layer.
class TestCapture : public ScreenCapture {
 public:
  std::expected<std::vector<Frame>, CaptureError> capture_all(Cursor cursor) override {
    last_cursor = cursor;
    ++calls;
    if (failure) return std::unexpected(*failure);
    return frames;
  }
  std::expected<std::vector<DisplayInfo>, CaptureError> displays() override {
    if (failure) return std::unexpected(*failure);
    std::vector<DisplayInfo> out;
    for (const auto& f : frames) out.push_back(f.display);
    return out;
  }

  std::vector<Frame> frames;
  std::optional<CaptureError> failure;
  std::optional<Cursor> last_cursor;
  int calls = 0;
};

}  // namespace capture
