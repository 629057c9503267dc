// A private X server for the unit tests that need real windows: Xvfb started once per test
// process (1920x1080, two monitors side by side by xrandr), GTK initialised on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace x_display {

// Starts the server and GTK when not done yet; false when that cannot be done here.
bool ready();

// Runs an X client (xdotool, xrandr) against the server; gives its exit code.
int run(const std::vector<std::string>& argv);

// Iterates the GTK main loop until `done` holds or the time runs out; gives `done()`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000);

}  // namespace x_display
