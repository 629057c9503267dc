#include "commands/hotkey_commands.hpp"

#include "shell/hotkeys.hpp"

namespace commands::hotkeys {

Outcome hotkeys_suspend(const Call&) {
  ::hotkeys::hotkeys_suspend(::hotkeys::state());
  return {};
}

Outcome hotkeys_resume(const Call&) {
  ::hotkeys::resume(::hotkeys::state());
  return {};
}

Outcome hotkeys_unavailable(const Call&) {
  auto out = nlohmann::json::array();
  for (const auto& r : ::hotkeys::hotkeys_unavailable(::hotkeys::state())) {
    // Written with "field" before "keys" (the object's keys are kept sorted).
    out.push_back({{"field", r.field}, {"keys", r.keys}});
  }
  return Answer(std::move(out));
}

}  // namespace commands::hotkeys
