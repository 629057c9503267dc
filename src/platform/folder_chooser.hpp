// The desktop's own folder chooser.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/window_look.hpp"

namespace platform {

// Main thread: shows the folder chooser with its default options, attached to `parent` when it
// is a window, and returns at once. `done` runs once on the main thread with the chosen folder's
// path exactly as the file system names it (bytes, not necessarily UTF-8), or none when the user
// cancelled or chose something that is not a local folder.
void choose_folder(NativeWindow parent, std::function<void(std::optional<std::string>)> done);

}  // namespace platform
