#include "commands/hotkey_commands.hpp"

#include "platform/window_look.hpp"
#include "shell/hotkeys.hpp"

namespace commands::hotkeys {

// While a shortcut is recorded the window holds the keyboard, so that a combination another
// application has grabbed still reaches the page, which can then say it is taken. Without the
// shortcut service (a process that never installed it) there is nothing else to do.
Outcome hotkeys_suspend(const Call& call) {
  if (auto window = platform::native_window(call.caller.label); window) (void)platform::grab_keyboard(*window);
  if (!::hotkeys::installed()) return {};
  ::hotkeys::hotkeys_suspend(::hotkeys::state());
  return {};
}

Outcome hotkeys_resume(const Call&) {
  platform::release_keyboard();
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
