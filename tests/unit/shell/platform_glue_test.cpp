/*
 * Checks the desktop glue against real effects: files in a temporary directory and the test home,
 * answers given on a second thread, and a policy that changes as windows close. The autostart and
 * activation tests are sequences in which each step starts from the state the previous one left,
 * so their order matters.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/alert.hpp"
#include "platform/files.hpp"
#include "shell/activation.hpp"
#include "shell/autostart.hpp"
#include "test_support.hpp"
#include "util/main_thread.hpp"

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(OpenNoFollow, RefusesALinkAndOpensTheFile) {
  TempDir dir;
  test_support::write_file(dir / "file", "content");
  fs::create_symlink(dir / "file", dir / "link");
  EXPECT_TRUE(platform::open_no_follow(dir / "file"));
  auto linked = platform::open_no_follow(dir / "link");
  ASSERT_FALSE(linked);
  // This is the system's text for ELOOP, which open gives when O_NOFOLLOW meets a link as the last
  // part of the path.
  EXPECT_EQ(linked.error(), "Too many levels of symbolic links");
  EXPECT_FALSE(platform::open_no_follow(dir / "missing"));
}

TEST(Autostart, WritesTheEntryReadsItBackAndRemovesIt) {
  auto entry = autostart::entry_path();
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, test_support::home() / ".config/autostart/com.tamsworthy.kinbolt.desktop");
  EXPECT_FALSE(autostart::autostart_state());
  // Off when not registered: nothing to do.
  EXPECT_TRUE(autostart::set(autostart::Launch::Off));

  ASSERT_TRUE(autostart::apply_autostart(autostart::Launch::On));
  EXPECT_TRUE(autostart::autostart_state());
  auto text = test_support::read_file(*entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Kinbolt\nComment=Screenshots and screen recordings\n"),
            std::string::npos);
  EXPECT_NE(text.find("Exec=\"/"), std::string::npos);

  // An entry switched off by the desktop counts as off and is left alone.
  test_support::write_file(*entry, text + "Hidden=true\n");
  EXPECT_FALSE(autostart::autostart_state());
  // The state already reads as off, so this succeeds without deleting anything. Only after the
  // original text is restored does the same call remove the file.
  EXPECT_TRUE(autostart::set(autostart::Launch::Off));
  EXPECT_TRUE(fs::exists(*entry));

  test_support::write_file(*entry, text);
  ASSERT_TRUE(autostart::set(autostart::Launch::Off));
  EXPECT_FALSE(fs::exists(*entry));
  EXPECT_FALSE(autostart::autostart_state());
}

TEST(Autostart, ExecLineQuotesReservedCharacters) {
  EXPECT_EQ(autostart::exec_line("/opt/Kin bolt/kinbolt"), "\"/opt/Kin bolt/kinbolt\"");
  // Quote, dollar and backtick each get two backslashes: one for quoting the argument, doubled
  // because the desktop entry format unescapes its strings first. A percent sign is doubled
  // because a single one starts a field code.
  EXPECT_EQ(autostart::exec_line("/a\"b$c`d\\e%f"), "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\e%%f\"");
}

TEST(Alert, OffTheMainThreadAnswersTheLastButtonWithoutShowing) {
  int two = -1, three = -1, none = -1;
  std::thread([&] {
    two = platform::alert("Title", "Text", {"First", "Second"});
    three = platform::alert("Title", "Text", {"A", "B", "C"});
    none = platform::alert("Title", "Text", {});
  }).join();
  EXPECT_EQ(two, 1);
  EXPECT_EQ(three, 2);
  // With no buttons the answer is 0, not the -1 that count minus one would give.
  EXPECT_EQ(none, 0);
  auto log = test_support::read_file(test_support::home() / ".local/state/Kinbolt/kinbolt.log");
  EXPECT_NE(log.find("alert off the main thread, not shown: Title: Text\n"), std::string::npos);
}

TEST(Activation, LastOrdinaryWindowReturnsToAccessory) {
  main_thread::mark_current();
  // Runs whatever is ready without blocking, so that a policy change handed to the main loop has
  // taken effect before it is read.
  auto drain = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  std::set<std::string> open = {"player", "history", "pin-1"};
  auto exists = [&](std::string_view l) { return open.contains(std::string(l)); };
  activation::request(activation::Policy::Regular);
  drain();
  EXPECT_EQ(activation::current(), activation::Policy::Regular);
  // The label has to go before `window_closed`, which asks `exists` what is still open.
  open.erase("player");
  activation::window_closed(exists);  // the history window is still open
  drain();
  EXPECT_EQ(activation::current(), activation::Policy::Regular);
  open.erase("history");
  activation::window_closed(exists);  // a pin is not an ordinary window
  drain();
  EXPECT_EQ(activation::current(), activation::Policy::Accessory);
}
