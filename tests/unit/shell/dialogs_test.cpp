/*
 * Runs the real dialog core against a fake host and checks the button index that comes back, the
 * ordered host events and the log text. A test first gives the host a plan, then usually asks on a
 * worker while its own thread turns the GLib main loop, where the window and the page's commands
 * are played. Answers are indexes into the dialog's buttons. When the page does not report itself
 * shown, the host's alert supplies a position instead, which is mapped back to such an index. The
 * DialogRules tests call helper functions directly and need no loop.
 */
#include "shell/dialogs.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/dialog_fake.hpp"
#include "test_support.hpp"

namespace {

using dialogs::Dialog;
using dialogs::Look;
using dialogs::Tone;

std::string log_text() { return test_support::read_file(test_support::home() / ".local/state/Kinbolt/kinbolt.log"); }

// Cancel and default are both button 0 here. A test that must tell them apart, or tell either from
// the planned answer, changes one of them first.
Dialog three_buttons(std::string title) {
  Dialog d;
  d.tone = Tone::Warning;
  d.icon = "power";
  d.title = std::move(title);
  d.text = "You would lose:";
  d.list = {"Annotations in the editor that are not saved"};
  d.facts = {{"Saved", "in Pictures", true}};
  d.buttons = {{"Cancel", Look::Primary}, {"Quit anyway", Look::Danger}, {"Later", Look::Aside}};
  d.cancel = 0;
  d.default_button = 0;
  return d;
}

using Dialogs = dialog_fake::DialogTest;
using dialog_fake::on_worker;
using dialog_fake::Page;

TEST_F(Dialogs, PageDrawsAndAnswersThenTheWindowGoes) {
  Dialog d = three_buttons("Answered once");
  d.more = dialogs::More{"Learn more", "https://example.com/secret-path", "example.com"};
  host->plans = {{Page::Answers, 233.2, 1}};
  auto index = on_worker([&] { return dialogs::ask(d); });
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(host->specs.size(), 1u);
  // The page receives only the label of `more`; neither the address nor the site name is in the
  // JSON.
  EXPECT_EQ(host->specs[0],
            R"({"tone":"warning","icon":"power","title":"Answered once","text":"You would lose:",)"
            R"("list":["Annotations in the editor that are not saved"],)"
            R"("facts":[{"lead":"Saved","text":"in Pictures","safe":true}],"more":{"label":"Learn more"},)"
            R"("buttons":[{"label":"Cancel","look":"primary"},{"label":"Quit anyway","look":"danger"},)"
            R"({"label":"Later","look":"aside"}],"cancel":0,"default":0})");
  ASSERT_GE(host->events.size(), 4u);
  // The page reported 233.2 and the height is rounded up to 234, so the content is not cut off by
  // a fraction.
  EXPECT_EQ(host->events[1], "size 380x234");
  EXPECT_EQ(host->events[2], "show");
  EXPECT_FALSE(host->exists);
  EXPECT_NE(log_text().find("dialog \"Answered once\": Quit anyway\n"), std::string::npos);
  // The dialog has ended: its id is refused from now on.
  auto id = std::stoull(host->events[0].substr(5));
  // The id is what follows the five characters of "open ". A link request for an ended dialog gets
  // the general link message, unlike the other two commands.
  EXPECT_EQ(dialogs::dialog_spec(id).error(), "that dialog has gone");
  EXPECT_EQ(dialogs::dialog_shown(id, 200).error(), "that dialog has gone");
  EXPECT_EQ(dialogs::dialog_more(id).error(), "Couldn’t open the link.");
}

// Both dialogs are alike because either worker may get in first. If their windows overlapped, two
// opens would stand next to each other in the filtered events.
TEST_F(Dialogs, TwoAskersTakeTurnsWithConsecutiveIds) {
  host->plans = {{Page::Answers, 150, 0}, {Page::Answers, 150, 1}};
  auto both = on_worker([&] {
    auto first = std::async(std::launch::async, [&] { return dialogs::ask(three_buttons("Turn")); });
    auto second = std::async(std::launch::async, [&] { return dialogs::ask(three_buttons("Turn")); });
    return std::vector<std::size_t>{first.get(), second.get()};
  });
  std::vector<std::string> opens_and_destroys;
  for (const auto& e : host->events) {
    if (e.starts_with("open") || e.starts_with("destroyed")) opens_and_destroys.push_back(e);
  }
  ASSERT_EQ(opens_and_destroys.size(), 4u);
  auto first_id = std::stoull(opens_and_destroys[0].substr(5));
  EXPECT_EQ(opens_and_destroys[1], "destroyed " + std::to_string(first_id));
  EXPECT_EQ(opens_and_destroys[2], "open " + std::to_string(first_id + 1));
  EXPECT_EQ(opens_and_destroys[3], "destroyed " + std::to_string(first_id + 1));
  // Which asker got which answer depends on thread timing, so only the sorted pair can be
  // compared.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::size_t>{0, 1}));
}

TEST_F(Dialogs, ClosingTheShownWindowAnswersCancel) {
  Dialog d = three_buttons("Closed by the user");
  // Button 2 is neither the default nor the planned answer, both 0, so a result of 2 can come only
  // from `cancel`.
  d.cancel = 2;
  host->plans = {{Page::ClosedAfterShown, 150, 0}};
  EXPECT_EQ(on_worker([&] { return dialogs::ask(d); }), 2u);
  EXPECT_NE(log_text().find("dialog \"Closed by the user\": Later\n"), std::string::npos);
  EXPECT_EQ(std::count(host->events.begin(), host->events.end(), "alert"), 0);
}

// The fixture shortens the wait for the page's first report to 300 ms, which is the 0.3s in the
// log line. The alert lists the default button first, so its positions differ from the button
// indexes.
TEST_F(Dialogs, SilentPageGivesWayToTheSystemAlert) {
  Dialog d = three_buttons("Never drawn");
  d.default_button = 2;
  host->plans = {{Page::Silent}};
  host->alert_position = 1;
  EXPECT_EQ(on_worker([&] { return dialogs::ask(d); }), 0u);  // order 2, 0, 1: the second is 0
  EXPECT_EQ(host->alert_title, "Never drawn");
  // The alert has a single text, so the list entries and the facts are added to it as lines of
  // their own, a fact's lead and text joined by a space.
  EXPECT_EQ(host->alert_text, "You would lose:\nAnnotations in the editor that are not saved\nSaved in Pictures");
  EXPECT_EQ(host->alert_buttons, (std::vector<std::string>{"Later", "Cancel", "Quit anyway"}));
  EXPECT_FALSE(host->exists);  // the window went before the alert came
  auto destroyed = std::find_if(host->events.begin(), host->events.end(),
                                [](const std::string& e) { return e.starts_with("destroyed"); });
  EXPECT_LT(destroyed - host->events.begin(),
            std::find(host->events.begin(), host->events.end(), "alert") - host->events.begin());
  auto log = log_text();
  EXPECT_NE(log.find("dialog: not drawn within 0.3s; the system alert stands in\n"), std::string::npos);
  // An answer given through the alert does not produce the log line that names the chosen button.
  EXPECT_EQ(log.find("dialog \"Never drawn\":"), std::string::npos);
}

TEST_F(Dialogs, EveryWayOfNotReportingEndsInTheAlert) {
  struct Case {
    Page page;
    int alert_position;
    std::size_t expected;
  };
  for (auto [page, position, expected] : std::vector<Case>{
           {Page::FailsToOpen, 0, 0},
           {Page::ClosedBeforeShown, 1, 1},
           {Page::OutOfRangeFirst, 2, 2},
           {Page::Silent, 7, 1},  // a position the alert never had: cancel
       }) {
    Dialog d = three_buttons("Stand-in");
    // With default 0 the alert order is 0, 1, 2, so a position equals its button index. Position 7
    // is past the end and falls back to this cancel index, 1.
    d.cancel = 1;
    host->plans = {{page}};
    host->alert_position = position;
    // Events are cleared for each case, so the count below means exactly one alert per dialog.
    host->events.clear();
    EXPECT_EQ(on_worker([&] { return dialogs::ask(d); }), expected) << static_cast<int>(page);
    EXPECT_EQ(std::count(host->events.begin(), host->events.end(), "alert"), 1);
  }
  EXPECT_NE(log_text().find("dialog: could not open (no display); the system alert stands in\n"), std::string::npos);
}

// The test thread is marked as the main thread, so waiting here for a page would block the very
// loop that has to play it. No window is opened: the alert is the only event. Default 1 gives the
// order 1, 0, 2, and position 0 is therefore button 1.
TEST_F(Dialogs, AskedOnTheMainThreadShowsTheAlertAtOnce) {
  host->alert_position = 0;
  Dialog d = three_buttons("From the loop");
  d.default_button = 1;
  EXPECT_EQ(dialogs::ask(d), 1u);
  EXPECT_EQ(host->events, (std::vector<std::string>{"alert"}));
  EXPECT_NE(log_text().find("dialog \"From the loop\" was asked on the main thread\n"), std::string::npos);
}

TEST_F(Dialogs, LinkOpensOnlyForTheOpenDialogAndReportsFailure) {
  struct Seen {
    std::expected<void, std::string> without_link, with_link, failed;
  };
  // The page's `more` command is called while the dialog is open, from the script below.
  Dialog plain = Dialog::notice(Tone::Info, "info", "No link", "text");
  Dialog linked = Dialog::notice(Tone::Info, "info", "With link", "text");
  linked.more = dialogs::More{"Read more", "https://example.com/a", "example.com"};
  Seen seen;
  // A silent page leaves the commands to this script, which must report the dialog shown before
  // the 300 ms wait runs out. The link is requested before that report, so an open dialog is
  // enough for it.
  auto ask_and_click = [&](Dialog d, std::expected<void, std::string>& into) {
    host->plans = {{Page::Silent}};
    auto asked = std::async(std::launch::async, [&, d] { return dialogs::ask(d); });
    while (!host->exists) g_main_context_iteration(nullptr, FALSE);
    into = dialogs::dialog_more(host->current_id);
    // A height that is not a number becomes 200, which gives the "size 380x200" event checked
    // below.
    ASSERT_TRUE(dialogs::dialog_shown(host->current_id, std::nan("")));
    dialogs::dialog_answer(host->current_id, 0);
    // The loop has to keep turning until the worker returns, since posted work runs only when this
    // thread iterates the context.
    while (asked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, FALSE);
    }
  };
  ask_and_click(plain, seen.without_link);
  ask_and_click(linked, seen.with_link);
  host->url_error = "no browser";
  ask_and_click(linked, seen.failed);
  EXPECT_EQ(seen.without_link.error(), "Couldn’t open the link.");
  EXPECT_TRUE(seen.with_link);
  EXPECT_NE(std::find(host->events.begin(), host->events.end(), "opened https://example.com/a"), host->events.end());
  EXPECT_NE(std::find(host->events.begin(), host->events.end(), "size 380x200"), host->events.end());
  // The user is told the site name to visit, while the host's own reason, "no browser", goes to
  // the log.
  EXPECT_EQ(seen.failed.error(), "Couldn’t open your browser. Visit example.com.");
  EXPECT_NE(log_text().find("the dialog's link did not open: no browser\n"), std::string::npos);
}

TEST_F(Dialogs, ShowCallsBackWithTheAnswerOnItsOwnThread) {
  host->plans = {{Page::Answers, 150, 0}};
  std::promise<std::pair<std::size_t, bool>> got;
  auto future = got.get_future();
  // The callback runs off the main thread, hence the false in the expected pair. It refers to the
  // local promise, so the test must not return before the answer arrives.
  dialogs::show(Dialog::notice(Tone::Error, "error", "Shown", "body"), [&](std::size_t i) {
    got.set_value({i, main_thread::is_current()});
  });
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_EQ(future.get(), std::make_pair(std::size_t{0}, false));
}

TEST(DialogRules, HeightClamp) {
  EXPECT_EQ(dialogs::clamp_height(50), 120);
  EXPECT_EQ(dialogs::clamp_height(1000), 600);
  EXPECT_EQ(dialogs::clamp_height(233.2), 234);
  // Infinity gives 200 and not the upper limit of 600, so values that are not finite must be
  // caught before the limits are applied.
  EXPECT_EQ(dialogs::clamp_height(std::nan("")), 200);
  EXPECT_EQ(dialogs::clamp_height(INFINITY), 200);
}

// The default comes first and the others keep their order. An index past the end counts as the
// last button: with three buttons, 7 gives 2, 0, 1, just as 2 does.
TEST(DialogRules, AlertOrderPutsTheDefaultFirst) {
  Dialog d = three_buttons("x");
  for (auto [def, order] : std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{
           {0, {0, 1, 2}}, {1, {1, 0, 2}}, {2, {2, 0, 1}}, {7, {2, 0, 1}}}) {
    d.default_button = def;
    EXPECT_EQ(dialogs::fallback_order(d), order) << def;
  }
  Dialog empty_text = Dialog::notice(Tone::Info, "info", "t", "  ");
  EXPECT_EQ(dialogs::fallback_text(empty_text), "");
  // Text of spaces alone counts as empty, so the list entry starts the alert text without a blank
  // line before it.
  empty_text.list = {"one"};
  EXPECT_EQ(dialogs::fallback_text(empty_text), "one");
}

TEST(DialogRules, NoticeHasOneOkButton) {
  Dialog d = Dialog::notice(Tone::Error, "error", "Title", "Text");
  ASSERT_EQ(d.buttons.size(), 1u);
  EXPECT_EQ(d.buttons[0].label, "OK");
  EXPECT_EQ(d.buttons[0].look, Look::Primary);
  EXPECT_EQ(d.cancel, 0u);
  EXPECT_EQ(d.default_button, 0u);
  // Without a link `more` is written as null, and empty lists stay as arrays, so every key is
  // present for the page.
  EXPECT_EQ(dialogs::to_json(d).dump(),
            R"({"tone":"error","icon":"error","title":"Title","text":"Text","list":[],"facts":[],"more":null,)"
            R"("buttons":[{"label":"OK","look":"primary"}],"cancel":0,"default":0})");
}

}  // namespace
