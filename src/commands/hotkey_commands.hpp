// The settings page's commands for the global shortcuts.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::hotkeys {

// Every shortcut off while the page records a combination; null.
Outcome hotkeys_suspend(const Call& call);
// The saved shortcuts on again after a suspension; null.
Outcome hotkeys_resume(const Call& call);
// The shortcuts another application held at the last registration: [{field, keys}].
Outcome hotkeys_unavailable(const Call& call);

}  // namespace commands::hotkeys
