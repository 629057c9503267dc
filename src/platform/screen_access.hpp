// Whether this program may see the screen, and where the user grants it. X11 has no such
// permission: the desktop's implementation always answers allowed. A testing build can stand in
// an implementation that refuses until the user "grants" it, which takes effect at the next start.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace platform {

class ScreenAccess {
 public:
  virtual ~ScreenAccess() = default;
  // Whether screen capture is allowed now; asks nothing.
  virtual bool allowed() = 0;
  // Asks the system for access; the answer comes through `allowed` (possibly after a restart).
  virtual void request() = 0;
  // Opens the system's settings where access is granted.
  virtual std::expected<void, std::string> open_settings() = 0;
};

// The desktop's implementation, or, in a testing build with KINBOLT_TEST_SCREEN_ACCESS naming a
// file, the refusing one: refused unless the file holds "granted" when the process starts; a
// request writes "granted" there, as the user switching access on would.
std::unique_ptr<ScreenAccess> make_screen_access();

}  // namespace platform
