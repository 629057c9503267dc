// The tray on Linux desktops: a StatusNotifierItem with its menu exported over dbusmenu; while no
// StatusNotifier watcher is on the bus after the first two seconds, an old-style system tray icon.
#pragma once

#include <functional>
#include <memory>

#include "shell/tray.hpp"

namespace platform {

std::unique_ptr<tray::TrayHost> make_indicator_tray();

// Main thread. Runs `then` once the tray icon has been registered with the panel (at once when it
// has been; after two seconds when no panel answers), so that work not needed for it to show
// waits until then.
void after_tray_registered(std::function<void()> then);

}  // namespace platform
