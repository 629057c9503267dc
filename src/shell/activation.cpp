/*
 * Keeps the policy in one atomic, written only by tasks posted to the main loop, and ties its
 * changes to windows opening and closing.
 */
#include "shell/activation.hpp"

#include <atomic>

#include "platform/window_look.hpp"
#include "util/main_thread.hpp"
#include "webshell/windows.hpp"

namespace activation {
namespace {
std::atomic<Policy> g_policy{Policy::Accessory};
}

void request(Policy policy) {
  // A message that cannot be sent is dropped.
  (void)main_thread::post([policy] { g_policy = policy; });
}

// May still give the old policy just after a request, until the posted task has run.
Policy current() { return g_policy.load(); }

std::expected<void, std::string> bring_forward(std::string_view label) {
  request(Policy::Regular);
  auto native = platform::native_window(label);
  if (!native) return std::unexpected(native.error());
  platform::unminimise(*native);
  if (auto shown = webshell::windows::show(label); !shown) return shown;
  return webshell::windows::focus(label);
}

void window_closed(const std::function<bool(std::string_view)>& window_exists) {
  // The destroyed window must already be reported as gone, or its own label stops the switch back.
  for (auto label : ORDINARY_LABELS) {
    if (window_exists(label)) return;
  }
  request(Policy::Accessory);
}

}  // namespace activation
