/*
 * Checks how shortcut texts become registered combinations and how a press finds its action.
 * Parsing turns a text into modifiers and a key, planning checks a whole section for invalid or
 * repeated combinations, and registration hands the planned ones to a service, here a fake that
 * refuses chosen ids. Launch and apply treat trouble differently: launch keeps what it can
 * register, or falls back to the standard section, while apply takes all six or fails. The state
 * shared by these calls also holds the suspension, during which no shortcut has an action. Several
 * tests read the log for the reasons that user messages leave out.
 */
#include "shell/hotkeys.hpp"

#include <gtest/gtest.h>

#include <set>

#include "capture/state.hpp"
#include "diag/diag.hpp"
#include "test_support.hpp"

namespace {

using hotkeys::Section;
using hotkeys::Shortcut;

// The test implementation of the global-shortcut service: combinations in `taken` belong to
// another application.
class FakeService : public hotkeys::ShortcutService {
 public:
  // All three hold shortcut ids. `attempts` also keeps the refused ones, in the order they were
  // tried, which shows where a registration run stopped.
  std::set<std::uint32_t> taken;
  std::set<std::uint32_t> registered;
  std::vector<std::uint32_t> attempts;
  std::expected<void, std::string> register_shortcut(const Shortcut& s) override {
    attempts.push_back(s.id());
    if (taken.contains(s.id())) return std::unexpected(std::string("HotKey already registered"));
    registered.insert(s.id());
    return {};
  }
  // Clears only the active set; `taken` and `attempts` stay as they are until a test changes them.
  void unregister_all() override { registered.clear(); }
};

// A digit's character code is also its key value, so '2' gives the same shortcut as parsing
// "CmdOrCtrl+Shift+2".
Shortcut ctrl_shift(char digit) {
  return Shortcut{hotkeys::CONTROL | hotkeys::SHIFT, static_cast<std::uint32_t>(digit)};
}

// Without a log path the result is empty, so a search for an expected line fails as an ordinary
// test failure.
std::string log_text() {
  auto path = diag::log_path();
  return path ? test_support::read_file(*path) : std::string();
}

TEST(HotkeysParse, ReadsAcceleratorTexts) {
  struct Case {
    const char* text;
    std::uint32_t modifiers;
    std::uint32_t key;
  };
  // Modifier names match in any case and order, with spaces allowed around the plus, and letters
  // end up in lower case. Escape alone does parse; it is planning that refuses it.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+2", hotkeys::CONTROL | hotkeys::SHIFT, '2'},
      {"Shift+CommandOrControl+2", hotkeys::CONTROL | hotkeys::SHIFT, '2'},
      {"Ctrl+Shift+2", hotkeys::CONTROL | hotkeys::SHIFT, '2'},
      {"CmdOrCtrl + Shift + 2", hotkeys::CONTROL | hotkeys::SHIFT, '2'},
      {"cmdorctrl+SHIFT+a", hotkeys::CONTROL | hotkeys::SHIFT, 'a'},
      {"Super+Alt+K", hotkeys::SUPER | hotkeys::ALT, 'k'},
      {"Command+Option+k", hotkeys::SUPER | hotkeys::ALT, 'k'},
      {"F5", 0, 0xffc2},
      {"Alt+F12", hotkeys::ALT, 0xffc9},
      {"Alt+Shift+Space", hotkeys::ALT | hotkeys::SHIFT, 0x20},
      {"Control+num5", hotkeys::CONTROL, 0xffb5},
      {"Control+\\", hotkeys::CONTROL, '\\'},
      {"Control+`", hotkeys::CONTROL, '`'},
      {"Control+'", hotkeys::CONTROL, '\''},
      {"Escape", 0, hotkeys::KEY_ESCAPE},
      {"Ctrl+Enter", hotkeys::CONTROL, 0xff0d},
  };
  for (const auto& c : cases) {
    auto s = hotkeys::parse(c.text);
    // The text after the macro is evaluated only when the check fails, which is also the only time
    // `error()` may be called.
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(s->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(s->key, c.key) << c.text;
    // The id keeps the modifiers above the low 16 bits and the key within them. The largest key
    // here, 0xffc9, still fits, so the two parts cannot overlap.
    EXPECT_EQ(s->id(), (c.modifiers << 16) | c.key) << c.text;
  }
}

TEST(HotkeysParse, RefusesWhatDoesNotRead) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The first part that is not a modifier is taken as the key, so a later part is an error even if
  // it is a modifier, as in "CmdOrCtrl+2+Shift". That is also why "Meta" is reported as an unknown
  // key.
  const Case cases[] = {
      {"", "unknown key ''"},
      {" F5", "unknown key ' F5'"},  // one piece is not trimmed
      {"CmdOrCtrl+2+Shift", "'Shift' comes after the key"},
      {"CmdOrCtrl+A+B", "'B' comes after the key"},
      {"CmdOrCtrl++2", "empty part"},
      {"CmdOrCtrl+", "empty part"},
      {"CmdOrCtrl+Shift", "no key"},
      {"CmdOrCtrl+Banana", "unknown key 'Banana'"},
      {"Ctrl+F25", "unknown key 'F25'"},
      {"Meta+2", "unknown key 'Meta'"},
  };
  for (const auto& c : cases) {
    auto s = hotkeys::parse(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

TEST(HotkeysDescribe, WritesCombinationsForPeople) {
  struct Case {
    const char* text;
    const char* mac;
    const char* other;
  };
  // The text is rewritten piece by piece without being parsed, so pieces keep their order and
  // unknown ones pass through unchanged. The Mac form joins them without a plus, which turns
  // "shift+cmd+2" into "shiftcmd2". Texts that parsing refuses, such as "CmdOrCtrl++2", still get
  // a description.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+2", "⌘⇧2", "Ctrl+Shift+2"},
      {"Alt+Shift+Space", "⌥⇧Space", "Alt+Shift+Space"},
      {"Ctrl+Alt+K", "⌃⌥K", "Ctrl+Alt+K"},
      {"Super+Option+F5", "⌘⌥F5", "Super+Alt+F5"},
      {"Shift+CmdOrControl+num1", "⇧⌘num1", "Shift+Ctrl+num1"},
      {"shift+cmd+2", "shiftcmd2", "shift+cmd+2"},  // the match is case-sensitive
      {"CmdOrCtrl++2", "⌘2", "Ctrl+2"},             // empty pieces dropped
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hotkeys::describe_for(c.text, hotkeys::System::MacOs), c.mac) << c.text;
    EXPECT_EQ(hotkeys::describe_for(c.text, hotkeys::System::Other), c.other) << c.text;
  }
  EXPECT_EQ(hotkeys::describe("CmdOrCtrl+Shift+7"), "Ctrl+Shift+7");
}

TEST(HotkeysPlan, MessagesNameTheFaultyField) {
  // A pointer to member lets one loop set a different field in each case.
  struct Case {
    std::string Section::*field;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {&Section::capture_delayed, "",
       "The shortcut for \"Capture after a delay\" isn't a valid combination. Choose another."},
      {&Section::capture_text, "CmdOrCtrl+2+Shift",
       "The shortcut for \"Capture text (OCR)\" isn't a valid combination. Choose another."},
      {&Section::capture_previous, "Escape",
       "The shortcut for \"Repeat last area\" isn't a valid combination. Choose another."},
      // Control and the Command key of the text are one modifier on this keyboard.
      {&Section::capture_fullscreen, "Ctrl+Shift+2",
       "\"Capture full screen\" and \"Capture area\" can't use the same shortcut. Choose another for one of them."},
      {&Section::capture_text, "Shift + CmdOrCtrl + 1",
       "\"Capture text (OCR)\" and \"Record area\" can't use the same shortcut. Choose another for one of them."},
  };
  for (const auto& c : cases) {
    Section s;
    // The other five fields keep their standard combinations, so "Ctrl+Shift+2" for the full
    // screen clashes with the standard area shortcut. The message names the later field of the
    // plan first and the earlier one second.
    s.*(c.field) = c.text;
    auto planned = hotkeys::plan(s);
    ASSERT_FALSE(planned) << c.text;
    EXPECT_EQ(planned.error(), c.message) << c.text;
  }
  // The user's message says only that the combination is invalid; the parser's reason goes to the
  // log under the field's name.
  EXPECT_NE(log_text().find("capture_delayed shortcut '' is not valid: unknown key ''"), std::string::npos);

  auto standard = hotkeys::plan(Section{});
  ASSERT_TRUE(standard);
  ASSERT_EQ(standard->size(), 6u);
  EXPECT_EQ((*standard)[1].field, "record_area");
  EXPECT_EQ((*standard)[1].shortcut, ctrl_shift('1'));
  // Escape is refused only when it stands alone; with a modifier it is a valid shortcut.
  Section escape_with_modifier;
  escape_with_modifier.capture_text = "Shift+Escape";
  EXPECT_TRUE(hotkeys::plan(escape_with_modifier));
}

// With nothing refused there is no notice at all. Otherwise the texts appear in the order given,
// with commas between them and "and" before the last, and the wording changes from one combination
// to several.
TEST(HotkeysLaunchNotice, SingularAndPlural) {
  EXPECT_FALSE(hotkeys::launch_notice({}));
  EXPECT_EQ(*hotkeys::launch_notice({{"capture_fullscreen", "Ctrl+Shift+7"}}),
            "Another app is using Ctrl+Shift+7, so it does nothing right now. Choose another combination in Settings.");
  EXPECT_EQ(*hotkeys::launch_notice({{"record_area", "Ctrl+Shift+1"}, {"capture_fullscreen", "Ctrl+Shift+7"}}),
            "Another app is using Ctrl+Shift+1 and Ctrl+Shift+7, so those do nothing right now. Choose other "
            "combinations in Settings.");
  EXPECT_EQ(
      *hotkeys::launch_notice(
          {{"capture_area", "Ctrl+Shift+2"}, {"record_area", "Ctrl+Shift+1"}, {"capture_fullscreen", "Ctrl+Shift+7"}}),
      "Another app is using Ctrl+Shift+2, Ctrl+Shift+1 and Ctrl+Shift+7, so those do nothing right now. Choose "
      "other combinations in Settings.");
}

TEST(HotkeysRegister, AtLaunchRegistersWhatItCanAndListsTheRest) {
  FakeService service;
  hotkeys::State state(service);
  // One of the six standard combinations is taken, so five are registered and the sixth is listed
  // as refused.
  service.taken = {ctrl_shift('7').id()};
  auto refused = hotkeys::register_at_launch(state, Section{});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], (hotkeys::Refused{"capture_fullscreen", "Ctrl+Shift+7"}));
  EXPECT_EQ(service.registered.size(), 5u);
  EXPECT_EQ(hotkeys::hotkeys_unavailable(state), refused);
  // A refusal by the service does not count as using the defaults; that flag is for a section that
  // failed to plan.
  EXPECT_FALSE(hotkeys::using_defaults(state));
  EXPECT_EQ(hotkeys::action_for(state, ctrl_shift('2')), "capture_area");
  EXPECT_EQ(hotkeys::action_for(state, ctrl_shift('0')), "capture_text");
  // A refused combination has no action either, so it cannot start a capture if a press for it
  // still arrives.
  EXPECT_FALSE(hotkeys::action_for(state, ctrl_shift('7')));
  EXPECT_NE(log_text().find("'CmdOrCtrl+Shift+7' could not be registered for capture_fullscreen (HotKey already "
                            "registered); the others still work"),
            std::string::npos);

  // A section that does not plan is replaced whole by the standard one.
  service.taken.clear();
  Section broken;
  broken.capture_area = "Alt+F5";
  broken.record_area = "Alt+F5";
  EXPECT_TRUE(hotkeys::register_at_launch(state, broken).empty());
  EXPECT_TRUE(hotkeys::using_defaults(state));
  // Neither of the clashing fields is kept. Alt+F5 has no action, and the area shortcut is back at
  // its standard combination.
  EXPECT_FALSE(hotkeys::action_for(state, Shortcut{hotkeys::ALT, 0xffc2}));
  EXPECT_EQ(hotkeys::action_for(state, ctrl_shift('2')), "capture_area");
  // The second launch registration replaced the list of refusals, so the earlier Ctrl+Shift+7 is
  // gone from it.
  EXPECT_TRUE(hotkeys::hotkeys_unavailable(state).empty());
  EXPECT_NE(log_text().find("saved hotkeys rejected (\"Record area\" and \"Capture area\" can't use the same "
                            "shortcut. Choose another for one of them.); using the defaults"),
            std::string::npos);
}

TEST(HotkeysApply, AllOrNothing) {
  FakeService service;
  hotkeys::State state(service);
  (void)hotkeys::register_at_launch(state, Section{});

  // All six differ from the standard section, so a lookup shows at once which set is active.
  Section changed;
  changed.capture_area = "Alt+1";
  changed.record_area = "Alt+2";
  changed.capture_fullscreen = "Alt+3";
  changed.capture_delayed = "Alt+4";
  changed.capture_previous = "Alt+5";
  changed.capture_text = "Alt+6";

  // A section that does not plan changes nothing.
  Section repeated = changed;
  repeated.capture_text = "Alt+1";
  EXPECT_EQ(hotkeys::apply(state, repeated).error(),
            "\"Capture text (OCR)\" and \"Capture area\" can't use the same shortcut. Choose another for one of them.");
  // Planning comes before anything is unregistered, so the old six survive a section that is
  // itself at fault.
  EXPECT_EQ(service.registered.size(), 6u);
  EXPECT_EQ(hotkeys::action_for(state, ctrl_shift('2')), "capture_area");

  // The fourth taken: the first three are registered, then all let go again.
  service.taken = {Shortcut{hotkeys::ALT, '4'}.id()};
  // The launch registration already recorded six attempts; they are cleared so that the count
  // below covers this apply alone.
  service.attempts.clear();
  auto refused = hotkeys::apply(state, changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Another app is already using Alt+4, so it can't be the shortcut for \"Capture after a delay\". Choose "
            "another combination.");
  // Four attempts for six shortcuts show that the run stops at the first refusal and does not try
  // Alt+5 or Alt+6.
  EXPECT_EQ(service.attempts.size(), 4u);
  // A failed registration leaves nothing active, not even the old set. The caller has to bring
  // that back with `restore_hotkeys`, as happens below.
  EXPECT_TRUE(service.registered.empty());
  EXPECT_FALSE(hotkeys::action_for(state, Shortcut{hotkeys::ALT, '1'}));
  hotkeys::restore_hotkeys(state, Section{});
  EXPECT_EQ(service.registered.size(), 6u);
  EXPECT_EQ(hotkeys::action_for(state, ctrl_shift('2')), "capture_area");

  // Everything registers: the new six are active, and a suspension ends.
  service.taken.clear();
  hotkeys::hotkeys_suspend(state);
  ASSERT_TRUE(hotkeys::apply(state, changed));
  EXPECT_FALSE(hotkeys::suspended(state));
  EXPECT_EQ(hotkeys::action_for(state, Shortcut{hotkeys::ALT, '6'}), "capture_text");
  EXPECT_FALSE(hotkeys::action_for(state, ctrl_shift('2')));
}

TEST(HotkeysApply, OtherRefusalsGetTheirOwnMessage) {
  // The override is private but is still reached, because the state calls it through the public
  // base class. Its reason is not that another app holds the combination, so the message must not
  // blame one. The area shortcut is tried first and is therefore the one named.
  class Refusing : public FakeService {
    std::expected<void, std::string> register_shortcut(const Shortcut&) override {
      return std::unexpected(std::string("no key for this keysym on the keyboard"));
    }
  } service;
  hotkeys::State state(service);
  EXPECT_EQ(hotkeys::apply(state, Section{}).error(),
            "Ctrl+Shift+2 can't be used as the shortcut for \"Capture area\". Choose another combination.");
}

// Suspension is a flag and not a count: two suspends are undone by a single resume. While it
// lasts, the service holds nothing and lookups find no action.
TEST(HotkeysSuspend, TwiceThenOneResumeBringsThemBack) {
  FakeService service;
  hotkeys::State state(service);
  hotkeys::resume(state);  // without a suspension: nothing
  EXPECT_TRUE(service.registered.empty());
  (void)hotkeys::register_at_launch(state, Section{});
  hotkeys::hotkeys_suspend(state);
  hotkeys::hotkeys_suspend(state);
  EXPECT_TRUE(service.registered.empty());
  EXPECT_FALSE(hotkeys::action_for(state, ctrl_shift('2')));
  hotkeys::resume(state);
  EXPECT_FALSE(hotkeys::suspended(state));
  EXPECT_EQ(service.registered.size(), 6u);
  EXPECT_EQ(hotkeys::action_for(state, ctrl_shift('2')), "capture_area");
}

TEST(HotkeysPress, ReachesTheActionOnPressOnly) {
  // The previous-area shortcut reaches the real capture, which reads the capture state.
  capture::manage_state();
  FakeService service;
  hotkeys::State state(service);
  (void)hotkeys::register_at_launch(state, Section{});
  // Other tests may have written to the same log, so only the text after this size is searched.
  auto before = log_text().size();
  // None of these three may start an action: a release of a bound shortcut, a press of an unbound
  // one, and Escape by itself, which is not in the section.
  hotkeys::on_global_shortcut(state, ctrl_shift('9'), hotkeys::PressState::Released);
  hotkeys::on_global_shortcut(state, ctrl_shift('3'), hotkeys::PressState::Pressed);
  hotkeys::on_global_shortcut(state, Shortcut{0, hotkeys::KEY_ESCAPE}, hotkeys::PressState::Pressed);
  EXPECT_EQ(log_text().substr(before).find("action:"), std::string::npos);
  // The same shortcut as the release above, now pressed, which shows that the silence before came
  // from the press state and not from a missing binding.
  hotkeys::on_global_shortcut(state, ctrl_shift('9'), hotkeys::PressState::Pressed);
  EXPECT_NE(log_text().substr(before).find("action: capture_previous"), std::string::npos);
}

}  // namespace
