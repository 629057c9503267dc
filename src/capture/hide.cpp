/*
 * Keeps a numbered list of hide and show callbacks and runs them around a grab. Both runs work on
 * a copy taken under the mutex, so no callback runs with the lock held and a callback may itself
 * add or remove hooks. One that throws a std::exception is logged and the rest still run.
 */
#include "capture/hide.hpp"

#include <exception>
#include <mutex>

#include "diag/diag.hpp"

namespace capture {

namespace {
// The hooks are few and fixed after start-up; a module static guarded by its mutex.
std::mutex g_mutex;
std::uint64_t g_next = 1;
std::vector<std::pair<std::uint64_t, HideHook>>& hooks() {
  static std::vector<std::pair<std::uint64_t, HideHook>> list;
  return list;
}

std::vector<HideHook> copy_hooks() {
  std::lock_guard lock(g_mutex);
  std::vector<HideHook> out;
  for (const auto& [n, hook] : hooks()) out.push_back(hook);
  return out;
}
}  // namespace

std::uint64_t add_hide_hook(HideHook hook) {
  std::lock_guard lock(g_mutex);
  const std::uint64_t n = g_next++;
  hooks().emplace_back(n, std::move(hook));
  return n;
}

// An unknown number matches nothing. A run already under way has its own copy, so it can still
// call the removed hook.
void remove_hide_hook(std::uint64_t number) {
  std::lock_guard lock(g_mutex);
  std::erase_if(hooks(), [&](const auto& entry) { return entry.first == number; });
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
