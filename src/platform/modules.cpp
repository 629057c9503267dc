#include "platform/modules.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace platform::modules {

namespace {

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

}  // namespace platform::modules
