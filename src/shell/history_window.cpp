/*
 * Reuses a window that already exists under the label, telling its page to refresh before it is
 * shown and focused, or else builds a new one. Both paths ask for the regular activation policy
 * before the window appears, and the destroy watcher settles activation once it is gone.
 */
#include "shell/history_window.hpp"

#include "library/library.hpp"
#include "platform/window_look.hpp"
#include "shell/activation.hpp"
#include "shell/screens.hpp"
#include "webshell/windows.hpp"

namespace history_window {

std::expected<void, std::string> open() {
  namespace windows = webshell::windows;
  const auto label = history::WINDOW_LABEL;
  if (windows::exists(label)) {
    windows::emit_to(label, "history-changed", nullptr);
    activation::request(activation::Policy::Regular);
    if (auto shown = windows::show(label); !shown) return shown;
    return windows::focus(label);
  }
  // One registration serves every later reopening; the unlocked flag relies on the main-thread
  // rule.
  static bool watching = false;
  if (!watching) {
    watching = true;
    windows::on_destroyed([label](std::string_view gone) {
      if (gone == label) windows::settle_activation();
    });
  }
  activation::request(activation::Policy::Regular);
  windows::Options options;
  options.title = "Kinbolt · Recent Captures";
  options.width = WIDTH_PT;
  options.height = HEIGHT_PT;
  options.min_width = MIN_WIDTH_PT;
  options.min_height = MIN_HEIGHT_PT;
  options.visibility = windows::Visibility::Shown;
  if (auto opened = windows::open(label, "history.html", options); !opened) return opened;
  if (auto native = platform::native_window(label)) screens::centre_at_pointer(*native, WIDTH_PT, HEIGHT_PT);
  (void)windows::focus(label);
  return {};
}

}  // namespace history_window
