// Shared modules the build puts beside the executable, opened at run time: libraries that only
// some features use (FFmpeg, Tesseract) load the first time one of them is used, not at start.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform::modules {

// Opens `file` (looked for beside the running executable, then in the build's own folder) and
// calls its `entry` function, which answers the module's table. The module stays loaded; its
// dependencies join the process's global scope. The reason as text when either step fails.
std::expected<const void*, std::string> open(const char* file, const char* entry);

// A folder the build puts beside the executable (looked for there, then in the build's own
// folder), or why none was found.
std::expected<std::filesystem::path, std::string> folder(const char* name);

// A shared library only some features use, opened by its file name (e.g. "libcurl.so.4") the first
// time it is asked for and kept open; later calls answer the first outcome. Its symbols stay out of
// the global scope: the caller looks up what it calls with `symbol`. Any thread.
std::expected<void*, std::string> library(const char* soname);

// A function of a library `library` opened, or nullptr when it has none of that name.
void* symbol(void* library, const char* name);

// The web engine (WebKit with JavaScriptCore and libsoup) is not among the program's start-up
// libraries: linking it costs a tray program most of its start, in symbol binding alone. Its
// functions are bound on their first call, which must come after this has loaded the engine into
// the global scope. Loads it once; later calls answer the first outcome. Main thread.
std::expected<void, std::string> load_web_engine();

// Whether the web engine is in the process (loaded here or linked at start, as in the tests).
// Code that only looks for web views asks this first: before the engine is loaded there is none.
bool web_engine_loaded();

// For a process that never draws with OpenGL itself: loads the vendor-neutral EGL library with an
// empty list of drivers, so that no EGL display can open here. It reads that list once, on first
// use; the environment is put back before this returns, so processes started later (the web
// engine's among them) find their drivers as usual. Call it before anything else in the process
// uses EGL, while no other thread reads the environment.
std::expected<void, std::string> keep_gl_drivers_out();

}  // namespace platform::modules
