// The X11 screen-capture back end: displays are the XRandR monitors, every display is grabbed
// with XShm on a connection of the capture's own, and every answer of the server is awaited
// at most 20 seconds, so a hung (or grabbed) server fails the capture instead of wedging it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "capture/screen_capture.hpp"

namespace capture::x11 {

struct Grabber;

// Keep one instance: it holds its connection and shared-memory segment from one capture to
// the next (a capture that times out leaves them to the stuck thread and starts afresh).
class X11Capture : public ScreenCapture {
 public:
  // `display_name` empty means $DISPLAY.
  explicit X11Capture(std::string display_name = {});
  std::expected<std::vector<Frame>, CaptureError> capture_all(Cursor cursor) override;
  std::expected<std::vector<DisplayInfo>, CaptureError> displays() override;
  void warm_up() override;

 private:
  std::string display_name_;
  std::mutex grabber_mutex_;
  std::shared_ptr<Grabber> grabber_;
};

// The display with that id, for the recording start; NoDisplay when there is none.
std::expected<DisplayInfo, CaptureError> display(std::uint32_t id, const std::string& display_name = {});

// The desktop's scale as GDK (and so the pages) sees it: GDK_SCALE when it is a whole number
// of at least 1, else the settings daemon's window scaling factor (XSETTINGS), else 1.
// This form reads the environment only; the back end also asks the display.
double desktop_scale();

}  // namespace capture::x11
