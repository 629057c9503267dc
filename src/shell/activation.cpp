#include "shell/activation.hpp"

#include <atomic>

#include "util/main_thread.hpp"

namespace activation {
namespace {
std::atomic<Policy> g_policy{Policy::Accessory};
}

void request(Policy policy) {
  // A message that cannot be sent is dropped.
  (void)main_thread::post([policy] { g_policy = policy; });
}

Policy current() { return g_policy.load(); }

void window_closed(const std::function<bool(std::string_view)>& window_exists) {
  for (auto label : ORDINARY_LABELS) {
    if (window_exists(label)) return;
  }
  request(Policy::Accessory);
}

}  // namespace activation
