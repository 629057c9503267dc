// The settings window: one window labelled "settings", opened at a chosen pane or brought
// forward, and the end of editing when it is destroyed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

inline constexpr std::string_view WINDOW_LABEL = "settings";
inline constexpr int WINDOW_WIDTH_PT = 800;
inline constexpr int WINDOW_HEIGHT_PT = 574;

// The pane ids in the page's order.
inline constexpr std::string_view PANES[] = {"capture", "images", "recording", "shortcuts",
                                             "storage", "general", "updates"};

// The pane when `text` is exactly one of the pane ids.
std::optional<std::string_view> pane_of(std::optional<std::string_view> text);

// The page address for a pane: "settings.html" or "settings.html?pane={pane}".
std::string page_for(std::optional<std::string_view> pane);

// Main thread: opens the window (hidden until its page shows it), or, when it is open, sends
// it `show-pane` for a known pane and brings it forward. Gives the shell's window error.
std::expected<void, std::string> open_window_at(std::optional<std::string_view> pane);

// What happens when the window is destroyed: the unsaved-settings flag goes, the shortcuts come
// back when the page left them suspended, and the activation policy follows the windows left.
void window_destroyed();

}  // namespace settings
