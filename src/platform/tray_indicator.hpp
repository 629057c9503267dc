// The tray on Linux desktops: a StatusNotifierItem with its menu exported over dbusmenu.
#pragma once

#include <memory>

#include "shell/tray.hpp"

namespace platform {

std::unique_ptr<tray::TrayHost> make_indicator_tray();

}  // namespace platform
