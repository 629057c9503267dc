// Shared modules the build puts beside the executable, opened at run time: libraries that only
// some features use (FFmpeg, Tesseract) load the first time one of them is used, not at start.
#pragma once

#include <expected>
#include <string>

namespace platform::modules {

// Opens `file` (looked for beside the running executable, then in the build's own folder) and
// calls its `entry` function, which answers the module's table. The module stays loaded; its
// dependencies join the process's global scope. The reason as text when either step fails.
std::expected<const void*, std::string> open(const char* file, const char* entry);

}  // namespace platform::modules
