// The desktop's global-shortcut service: key grabs on the X root window.
#pragma once

#include <functional>
#include <memory>

#include "shell/hotkeys.hpp"

namespace platform {

using ShortcutPressed = std::function<void(const hotkeys::Shortcut&, hotkeys::PressState)>;

// Grabs on the default GDK display. Every press and release of a grabbed combination reaches
// `on_press` on the main thread. The X work is done on the main thread whatever the caller.
std::unique_ptr<hotkeys::ShortcutService> make_global_shortcuts(ShortcutPressed on_press);

}  // namespace platform
