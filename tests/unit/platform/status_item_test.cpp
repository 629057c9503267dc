// The tray item's pieces that need no bus: shortcut names as panels show them, labels, and the
// quick reading of the theme that picks the icon's look before the toolkit's settings exist.
#include "platform/gio/status_item.hpp"

#include <gtest/gtest.h>

namespace {

using platform::status_item::ThemeHint;

TEST(StatusItem, ShortcutsAreNamedAsTheMenuShowsThem) {
  // The expected names are GDK key names: the letter comes out in lower case and "," becomes
  // "comma". Modifiers come in a fixed order whatever order the text has: Super+Alt+Shift+F5 gives
  // Alt, Shift, Super, then the key.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"CmdOrCtrl+Shift+2", {"Control", "Shift", "2"}},
      {"CmdOrCtrl+Q", {"Control", "q"}},
      {"CmdOrCtrl+,", {"Control", "comma"}},
      {"Super+Alt+Shift+F5", {"Alt", "Shift", "Super", "F5"}},
  };
  for (const auto& [text, keys] : cases) {
    auto shortcut = hotkeys::parse(text);
    ASSERT_TRUE(shortcut.has_value()) << text;
    EXPECT_EQ(platform::status_item::shortcut_keys(*shortcut), keys) << text;
  }
}

TEST(StatusItem, AnUnderscoreInALabelIsNoMnemonic) {
  EXPECT_EQ(platform::status_item::menu_label("Capture Area"), "Capture Area");
  // Each underscore is doubled, the one at the end too, because a single one in a menu label marks
  // the next character as its access key.
  EXPECT_EQ(platform::status_item::menu_label("my_file_"), "my__file__");
}

TEST(StatusItem, SettingsFilesTellTheThemeKeyByKey) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // read in order, later over earlier
    bool dark;
  };
  // A later file wins only for the keys it names. In the case that turns dark off, the theme name
  // Adwaita stays from the first file and only the preference changes.
  const Case cases[] = {
      {"no file", {}, false},
      {"a light theme", {"[Settings]\ngtk-theme-name=Adwaita\n"}, false},
      {"a dark theme by name", {"[Settings]\ngtk-theme-name=Arc-Dark\n"}, true},
      {"dark preferred", {"[Settings]\ngtk-application-prefer-dark-theme=true\n"}, true},
      {"dark preferred as a number", {"[Settings]\ngtk-application-prefer-dark-theme=1\n"}, true},
      {"the user's file turns it off",
       {"[Settings]\ngtk-application-prefer-dark-theme=1\ngtk-theme-name=Adwaita\n",
        "[Settings]\ngtk-application-prefer-dark-theme=false\n"},
       false},
      {"a later file keeps what it does not name",
       {"[Settings]\ngtk-theme-name=Yaru-dark\n", "[Settings]\ngtk-enable-animations=0\n"},
       true},
      {"another group", {"[Other]\ngtk-theme-name=Adwaita-dark\n"}, false},
      {"unreadable text changes nothing", {"[Settings]\ngtk-theme-name=HighContrastDark\n", "\x01not = [ini"}, true},
  };
  for (const auto& c : cases) {
    // A fresh hint must count as light, since the "no file" case never enters the loop below.
    ThemeHint hint;
    // The hint from one file is the starting point for the next. After Yaru-dark, a file with only
    // gtk-enable-animations hands the same hint back, and text that does not parse must do so as
    // well.
    for (const char* text : c.files) hint = platform::status_item::read_settings_ini(text, hint);
    EXPECT_EQ(platform::status_item::looks_dark(hint), c.dark) << c.name;
  }
}

}  // namespace
