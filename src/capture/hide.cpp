#include "capture/hide.hpp"

#include <exception>
#include <mutex>

#include "shell/diag.hpp"

namespace capture {

namespace {
// The hooks are few and fixed after start-up; a module static guarded by its mutex.
std::mutex g_mutex;
std::vector<HideHook>& hooks() {
  static std::vector<HideHook> list;
  return list;
}

std::vector<HideHook> copy_hooks() {
  std::lock_guard lock(g_mutex);
  return hooks();
}
}  // namespace

void add_hide_hook(HideHook hook) {
  std::lock_guard lock(g_mutex);
  hooks().push_back(std::move(hook));
}

std::vector<std::uint64_t> hide_registered_windows() {
  std::vector<std::uint64_t> ids;
  for (const auto& hook : copy_hooks()) {
    if (!hook.hide) continue;
    try {
      auto some = hook.hide();
      ids.insert(ids.end(), some.begin(), some.end());
    } catch (const std::exception& e) {
      diag::log("capture: could not hide " + hook.name + " for the grab: " + e.what());
    }
  }
  return ids;
}

void show_registered_windows() {
  for (const auto& hook : copy_hooks()) {
    if (!hook.show) continue;
    try {
      hook.show();
    } catch (const std::exception& e) {
      diag::log("capture: could not show " + hook.name + " again: " + e.what());
    }
  }
}

}  // namespace capture
