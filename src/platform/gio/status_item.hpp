// The pieces of the tray's StatusNotifierItem (platform/tray_indicator.hpp) that need no bus: how
// its menu names a shortcut, and the quick reading of the desktop's theme that picks the icon's
// look before the toolkit's own settings are read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/hotkeys.hpp"

namespace platform::status_item {

// A shortcut as a dbusmenu "shortcut" names it: the modifiers (Control, Alt, Shift, Super, in that
// order), then the key's name ("2", "comma", "q").
std::vector<std::string> shortcut_keys(const hotkeys::Shortcut& shortcut);

// A menu label as dbusmenu reads it: an underscore marks a mnemonic, so a plain one is doubled.
std::string menu_label(std::string_view text);

// What a toolkit settings file says about the theme; a later file overrides an earlier one key by
// key.
struct ThemeHint {
  std::optional<std::string> theme_name;
  std::optional<bool> prefer_dark;
};

// Reads the `[Settings]` group of one settings.ini text over `before`. An unreadable text changes
// nothing.
ThemeHint read_settings_ini(std::string_view text, ThemeHint before);

// Dark when dark is preferred or the theme's name says so.
bool looks_dark(const ThemeHint& hint);

// The hint of the settings files the toolkit reads (the system's, then the user's), without
// starting the toolkit's settings.
ThemeHint settings_files_hint();

}  // namespace platform::status_item
