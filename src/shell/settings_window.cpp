/*
 * Opens the settings window, or reuses the one that exists, and tidies up after it. A requested
 * pane is first matched against PANES; it then reaches a new page through the address and an open
 * page as an event. A destroy callback ends the editing state that the page held.
 */
#include "shell/settings_window.hpp"

#include "platform/window_look.hpp"
#include "shell/activation.hpp"
#include "shell/hotkeys.hpp"
#include "shell/quit.hpp"
#include "shell/screens.hpp"
#include "util/registry.hpp"
#include "webshell/windows.hpp"

namespace settings {

// The result points into PANES, not into `text`, so it stays valid after the caller's string is
// gone.
std::optional<std::string_view> pane_of(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  for (auto pane : PANES) {
    if (pane == *text) return pane;
  }
  return std::nullopt;
}

std::string page_for(std::optional<std::string_view> pane) {
  if (!pane) return "settings.html";
  return "settings.html?pane=" + std::string(*pane);
}

void window_destroyed() {
  if (registry::has<quit::SettingsDirty>()) registry::get<quit::SettingsDirty>().dirty = false;
  if (hotkeys::installed()) hotkeys::resume(hotkeys::state());
  webshell::windows::settle_activation();
}

std::expected<void, std::string> open_window_at(std::optional<std::string_view> requested) {
  namespace windows = webshell::windows;
  const auto pane = pane_of(requested);
  if (windows::exists(WINDOW_LABEL)) {
    if (pane) windows::emit_to(WINDOW_LABEL, "show-pane", std::string(*pane));
    (void)windows::focus(WINDOW_LABEL);
    return {};
  }

  // Keeps the registration to one for the process: adding a callback at each opening would run
  // window_destroyed several times for one closed window.
  static bool watching = false;
  if (!watching) {
    watching = true;
    windows::on_destroyed([](std::string_view label) {
      if (label == WINDOW_LABEL) window_destroyed();
    });
  }

  activation::request(activation::Policy::Regular);
  windows::Options options;
  options.title = "Settings";
  options.width = WINDOW_WIDTH_PT;
  options.height = WINDOW_HEIGHT_PT;
  options.resizing = windows::Resizing::Fixed;
  options.visibility = windows::Visibility::Hidden;
  if (auto opened = windows::open(WINDOW_LABEL, page_for(pane), options); !opened) return opened;
  if (auto native = platform::native_window(WINDOW_LABEL)) {
    screens::centre_at_pointer(*native, WINDOW_WIDTH_PT, WINDOW_HEIGHT_PT);
  }
  return {};
}

}  // namespace settings
