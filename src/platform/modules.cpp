#include "platform/modules.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace platform::modules {

namespace {

// The engine's library; its own dependencies come with it.
constexpr const char* WEB_ENGINE_LIBRARY = "libwebkit2gtk-4.1.so.0";
std::atomic<bool> ENGINE_LOADED{false};

std::vector<std::filesystem::path> places() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back(self.parent_path());
#ifdef KINBOLT_MODULE_DIR
  out.emplace_back(KINBOLT_MODULE_DIR);
#endif
  return out;
}

}  // namespace

std::expected<const void*, std::string> open(const char* file, const char* entry) {
  std::string why = std::string(file) + " was not found";
  for (const auto& dir : places()) {
    auto path = dir / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // Every symbol bound now, so that a missing one is this error and not a crash later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
      const char* text = dlerror();
      why = text ? text : path.string() + " could not be loaded";
      continue;
    }
    using Entry = const void* (*)();
    auto answer = reinterpret_cast<Entry>(dlsym(handle, entry));
    if (!answer) return std::unexpected(path.string() + " has no " + entry);
    return answer();
  }
  return std::unexpected(why);
}

std::expected<std::filesystem::path, std::string> folder(const char* name) {
  for (const auto& dir : places()) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir / name, ec)) return dir / name;
  }
  return std::unexpected(std::string("there is no folder ") + name + " beside the executable");
}

std::expected<void*, std::string> library(const char* soname) {
  static std::mutex lock;
  static std::map<std::string, std::expected<void*, std::string>, std::less<>> opened;
  std::lock_guard hold(lock);
  if (auto found = opened.find(soname); found != opened.end()) return found->second;
  std::expected<void*, std::string> outcome;
  // Every symbol bound now, so that a missing one is this error and not a crash later.
  if (void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL); handle != nullptr) {
    outcome = handle;
  } else {
    const char* text = dlerror();
    outcome = std::unexpected(std::string(soname) + " could not be loaded: " + (text ? text : "unknown"));
  }
  return opened.emplace(soname, outcome).first->second;
}

void* symbol(void* library, const char* name) { return library != nullptr ? dlsym(library, name) : nullptr; }

std::expected<void, std::string> load_web_engine() {
  static const std::expected<void, std::string> loaded = []() -> std::expected<void, std::string> {
    // Global, so that the program's calls into the engine find it when they are first bound.
    if (dlopen(WEB_ENGINE_LIBRARY, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
      const char* text = dlerror();
      return std::unexpected(std::string("the web engine could not be loaded: ") + (text ? text : WEB_ENGINE_LIBRARY));
    }
    ENGINE_LOADED = true;
    return {};
  }();
  return loaded;
}

bool web_engine_loaded() {
  // Linked at start (the tests) or loaded above; asked once, since a library that is not loaded
  // is looked for on the disk.
  static const bool linked = [] {
    void* handle = dlopen(WEB_ENGINE_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);  // only the count NOLOAD added
    return handle != nullptr;
  }();
  return linked || ENGINE_LOADED.load();
}

std::expected<void, std::string> keep_gl_drivers_out() {
  // libglvnd's names: the driver list, and the query that makes it load the list.
  constexpr const char* DRIVER_LIST = "__EGL_VENDOR_LIBRARY_FILENAMES";
  constexpr std::int32_t EGL_EXTENSIONS_NAME = 0x3055;
  std::optional<std::string> before;
  if (const char* value = std::getenv(DRIVER_LIST)) before = value;
  // A name that is no file: the library finds no driver in it and looks nowhere else.
  setenv(DRIVER_LIST, "/nonexistent/kinbolt-no-gl-driver.json", 1);
  std::expected<void, std::string> outcome;
  if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL); egl == nullptr) {
    const char* text = dlerror();
    outcome = std::unexpected(std::string("libEGL.so.1 could not be loaded: ") + (text ? text : "unknown"));
  } else if (auto query = reinterpret_cast<const char* (*)(void*, std::int32_t)>(dlsym(egl, "eglQueryString"));
             query == nullptr) {
    outcome = std::unexpected(std::string("libEGL.so.1 has no eglQueryString"));
  } else {
    // The client extensions of no display: answering them loads the driver list.
    (void)query(nullptr, EGL_EXTENSIONS_NAME);
  }
  if (before) {
    setenv(DRIVER_LIST, before->c_str(), 1);
  } else {
    unsetenv(DRIVER_LIST);
  }
  return outcome;
}

}  // namespace platform::modules
