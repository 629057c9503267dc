// The desktop's work area: the part of the screen that panels and docks leave free, as the
// window manager publishes it (_NET_WORKAREA of the current desktop), in device pixels.
#pragma once

#include <optional>

#include "platform/window_look.hpp"

namespace platform {

// None when no window manager publishes one. Main thread.
std::optional<PixelRect> work_area();

}  // namespace platform
