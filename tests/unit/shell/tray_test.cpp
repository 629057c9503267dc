#include "shell/tray.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "diag/diag.hpp"
#include "test_support.hpp"
#include "util/main_thread.hpp"

namespace {

using tray::MenuEntry;

std::vector<std::string> top_ids(const tray::Menu& menu) {
  std::vector<std::string> ids;
  for (const auto& e : menu) {
    ids.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.kind == MenuEntry::Kind::Submenu ? "More" : e.id);
  }
  return ids;
}

const MenuEntry& find(const tray::Menu& menu, std::string_view id) {
  for (const auto& e : menu) {
    if (e.id == id) return e;
    for (const auto& c : e.children) {
      if (c.id == id) return c;
    }
  }
  throw std::runtime_error("no entry " + std::string(id));
}

TEST(TrayMenu, EntriesAndInsertionPlaces) {
  struct Case {
    bool recording;
    std::optional<bool> paused;
    bool update;
    std::vector<std::string> ids;
  };
  const std::vector<std::string> base = {"capture", "fullscreen", "text",   "More", "-",      "record",   "-",
                                         "history", "editor",     "folder", "-",    "report", "settings", "quit"};
  auto with = [&](std::vector<std::pair<std::size_t, std::string>> inserts) {
    auto ids = base;
    for (auto& [at, id] : inserts) ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), id);
    return ids;
  };
  const Case cases[] = {
      {false, std::nullopt, false, base},
      {true, false, false, with({{6, "pause_recording"}})},
      {false, std::nullopt, true, with({{11, "update"}})},
      {true, true, true, with({{6, "pause_recording"}, {12, "update"}})},
  };
  for (const auto& c : cases) {
    tray::MenuInputs in;
    in.recording = c.recording;
    in.paused = c.paused;
    in.update_offered = c.update;
    auto menu = tray::menu_for(in);
    EXPECT_EQ(top_ids(menu), c.ids);
    if (c.update) {
      EXPECT_EQ(menu[menu.size() - 4].text, "Update Available…");
    }
  }
}

TEST(TrayMenu, TextsPicturesAndStates) {
  tray::MenuInputs in;
  auto idle = tray::menu_for(in);
  EXPECT_EQ(find(idle, "record").text, "Record Area");
  EXPECT_EQ(find(idle, "record").picture, "record");
  EXPECT_FALSE(find(idle, "pin_last").enabled);
  EXPECT_EQ(idle[3].text, "More");
  ASSERT_EQ(idle[3].children.size(), 3u);
  EXPECT_EQ(idle[3].children[0].text, "After a Delay…");
  EXPECT_TRUE(idle[3].picture.empty());
  for (const auto& e : idle) {
    if (e.kind == MenuEntry::Kind::Item) {
      EXPECT_TRUE(e.enabled) << e.id;
    }
  }

  in.has_last_capture = true;
  in.recording = true;
  in.paused = true;
  auto paused = tray::menu_for(in);
  EXPECT_TRUE(find(paused, "pin_last").enabled);
  EXPECT_EQ(find(paused, "record").text, "Stop Recording");
  EXPECT_EQ(find(paused, "record").picture, "stop");
  EXPECT_EQ(find(paused, "pause_recording").text, "Resume Recording");
  EXPECT_EQ(find(paused, "pause_recording").picture, "resume");
  in.paused = false;
  EXPECT_EQ(find(tray::menu_for(in), "pause_recording").text, "Pause Recording");
}

TEST(TrayMenu, KeyEquivalentsFollowTheStoredTexts) {
  tray::MenuInputs in;
  in.shortcuts.capture_area = "";                       // unreadable: no key equivalent
  in.shortcuts.capture_text = "Alt+Shift+T";            // any readable text shows
  in.shortcuts.capture_previous = "CmdOrCtrl+Shift+2";  // a repeat still shows as stored
  auto menu = tray::menu_for(in);
  EXPECT_FALSE(find(menu, "capture").shortcut);
  EXPECT_EQ(find(menu, "text").shortcut, (hotkeys::Shortcut{hotkeys::ALT | hotkeys::SHIFT, 't'}));
  EXPECT_EQ(find(menu, "previous").shortcut, (hotkeys::Shortcut{hotkeys::CONTROL | hotkeys::SHIFT, '2'}));
  EXPECT_EQ(find(menu, "record").shortcut, (hotkeys::Shortcut{hotkeys::CONTROL | hotkeys::SHIFT, '1'}));
  EXPECT_EQ(find(menu, "settings").shortcut, (hotkeys::Shortcut{hotkeys::CONTROL, ','}));
  EXPECT_EQ(find(menu, "quit").shortcut, (hotkeys::Shortcut{hotkeys::CONTROL, 'q'}));
  EXPECT_FALSE(find(menu, "history").shortcut);
  EXPECT_FALSE(find(menu, "pin_last").shortcut);
}

TEST(TrayClock, Text) {
  struct Case {
    double elapsed_s;
    const char* text;
  };
  const Case cases[] = {
      {0.4, "0:00"},
      {5, "0:05"},
      {59.9, "0:59"},
      {60, "1:00"},
      {3599, "59:59"},
      {3599.99, "59:59"},
      {3600, "1:00:00"},
      {43449, "12:04:09"},
      {360000, "100:00:00"},
      {-3, "0:00"},
      {std::nan(""), "0:00"},
      {-std::numeric_limits<double>::infinity(), "0:00"},
      {std::numeric_limits<double>::infinity(), "5124095576030431:00:15"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::clock_text(c.elapsed_s), c.text) << c.elapsed_s;
}

TEST(TrayPictures, SizesAndColours) {
  auto colour_of = [](const tray::Picture& p) {
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
      if (p.rgba[i + 3] == 255) return std::array<int, 3>{p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]};
    }
    return std::array<int, 3>{-1, -1, -1};
  };
  auto recording_dark = tray::tray_image(tray::TrayIconKind::Recording, true);
  EXPECT_EQ(recording_dark.width, 36);
  EXPECT_EQ(recording_dark.rgba.size(), 36u * 36u * 4u);
  EXPECT_EQ(colour_of(recording_dark), (std::array<int, 3>{251, 113, 133}));
  EXPECT_EQ(colour_of(tray::tray_image(tray::TrayIconKind::Recording, false)), (std::array<int, 3>{225, 29, 72}));
  EXPECT_NE(tray::tray_image(tray::TrayIconKind::Idle, true).rgba,
            tray::tray_image(tray::TrayIconKind::Paused, true).rgba);
  EXPECT_EQ(colour_of(tray::menu_picture("stop", 18)), (std::array<int, 3>{244, 63, 94}));
  EXPECT_EQ(colour_of(tray::menu_picture("update", 18)), (std::array<int, 3>{20, 184, 166}));
  for (auto name : {"area", "fullscreen", "text", "delay", "repeat", "pin", "record", "recent", "edit", "folder",
                    "report", "settings", "quit", "pause", "resume"}) {
    EXPECT_EQ(colour_of(tray::menu_picture(name, 36)), (std::array<int, 3>{142, 142, 147})) << name;
  }
  auto empty = tray::menu_picture("", 18);
  EXPECT_EQ(empty.rgba, std::vector<std::uint8_t>(18 * 18 * 4, 0));
}

// Whatever the theme says, the tray pictures stand out from a light panel and from a dark one:
// some of their pixels, laid over the panel, reach a contrast of 3:1 against it.
TEST(TrayPictures, ReadOnLightAndDarkPanels) {
  auto luminance = [](double r, double g, double b) {
    auto lin = [](double c) {
      c /= 255;
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  auto best_contrast = [&](const tray::Picture& p, std::array<double, 3> panel) {
    double lp = luminance(panel[0], panel[1], panel[2]);
    double best = 1;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
      double a = p.rgba[i + 3] / 255.0;
      double l = luminance(p.rgba[i] * a + panel[0] * (1 - a), p.rgba[i + 1] * a + panel[1] * (1 - a),
                           p.rgba[i + 2] * a + panel[2] * (1 - a));
      best = std::max(best, (std::max(l, lp) + 0.05) / (std::min(l, lp) + 0.05));
    }
    return best;
  };
  const std::array<double, 3> light_panel{246, 245, 244}, dark_panel{0, 0, 0}, grey_panel{48, 48, 48};
  for (auto kind : {tray::TrayIconKind::Idle, tray::TrayIconKind::Recording, tray::TrayIconKind::Paused}) {
    for (bool dark : {false, true}) {
      auto picture = tray::tray_image(kind, dark);
      for (const auto& panel : {light_panel, dark_panel, grey_panel}) {
        EXPECT_GE(best_contrast(picture, panel), 3.0)
            << "kind " << static_cast<int>(kind) << ", theme " << (dark ? "dark" : "light") << ", panel " << panel[0];
      }
    }
  }
}

TEST(TrayPictures, DrawnAheadTheIdleLooksAreTheSamePictures) {
  auto light = tray::tray_image(tray::TrayIconKind::Idle, false);
  auto dark = tray::tray_image(tray::TrayIconKind::Idle, true);
  tray::draw_ahead();
  tray::draw_ahead();  // once only
  EXPECT_EQ(tray::tray_image(tray::TrayIconKind::Idle, false).rgba, light.rgba);
  EXPECT_EQ(tray::tray_image(tray::TrayIconKind::Idle, true).rgba, dark.rgba);
  EXPECT_NE(light.rgba, dark.rgba);
}

// The test implementation of the tray host: remembers what it was asked to show.
class FakeHost : public tray::TrayHost {
 public:
  struct Seen {
    int creates = 0;
    std::vector<tray::Menu> menus;
    std::vector<tray::Picture> icons;
    std::vector<std::pair<std::optional<std::string>, bool>> titles;
  };
  explicit FakeHost(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  std::expected<void, std::string> create(const tray::Picture& icon, const tray::Menu& menu) override {
    ++seen_->creates;
    seen_->icons.push_back(icon);
    seen_->menus.push_back(menu);
    return {};
  }
  std::expected<void, std::string> set_menu(const tray::Menu& menu) override {
    seen_->menus.push_back(menu);
    return {};
  }
  void set_icon(const tray::Picture& icon) override { seen_->icons.push_back(icon); }
  void set_title(const std::optional<std::string>& title, bool tinted) override {
    seen_->titles.emplace_back(title, tinted);
  }
  bool dark() override { return true; }

 private:
  std::shared_ptr<Seen> seen_;
};

TEST(TrayHostUse, BuildRefreshAndRecordingEnd) {
  main_thread::mark_current();
  auto seen = std::make_shared<FakeHost::Seen>();
  ASSERT_TRUE(tray::build_tray(std::make_unique<FakeHost>(seen)));
  EXPECT_EQ(seen->creates, 1);
  EXPECT_EQ(seen->icons.back().rgba, tray::tray_image(tray::TrayIconKind::Idle, true).rgba);
  ASSERT_EQ(seen->menus.size(), 1u);
  EXPECT_EQ(seen->menus[0].size(), 14u);

  tray::refresh_tray();
  EXPECT_EQ(seen->menus.size(), 2u);

  auto generation = tray::RECORDING_CLOCK.load();
  tray::update_tray_for_recording(false);
  EXPECT_EQ(tray::RECORDING_CLOCK.load(), generation + 1);
  EXPECT_EQ(seen->icons.back().rgba, tray::tray_image(tray::TrayIconKind::Idle, true).rgba);
  EXPECT_EQ(seen->menus.size(), 3u);
  tray::set_tray_icon(tray::TrayIconKind::Paused);
  EXPECT_EQ(seen->icons.back().rgba, tray::tray_image(tray::TrayIconKind::Paused, true).rgba);

  // The title is posted: it lands when the loop runs.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_FALSE(seen->titles.empty());
  EXPECT_EQ(seen->titles.back().first, std::nullopt);
}

}  // namespace
