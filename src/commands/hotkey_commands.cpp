#include "commands/hotkey_commands.hpp"

#include "shell/hotkeys.hpp"

namespace commands::hotkeys {

// Without the shortcut service (a process that never installed it) there is nothing to do.
Outcome hotkeys_suspend(const Call&) {
  if (!::hotkeys::installed()) return {};
  ::hotkeys::hotkeys_suspend(::hotkeys::state());
  return {};
}

Outcome hotkeys_resume(const Call&) {
  if (!::hotkeys::installed()) return {};
  ::hotkeys::resume(::hotkeys::state());
  return {};
}

Outcome hotkeys_unavailable(const Call&) {
  auto out = nlohmann::json::array();
  if (!::hotkeys::installed()) return Answer(std::move(out));
  for (const auto& r : ::hotkeys::hotkeys_unavailable(::hotkeys::state())) {
    // Written with "field" before "keys" (the object's keys are kept sorted).
    out.push_back({{"field", r.field}, {"keys", r.keys}});
  }
  return Answer(std::move(out));
}

}  // namespace commands::hotkeys
