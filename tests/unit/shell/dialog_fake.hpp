// A dialog host that plays the dialog page against the real dialog core, for the tests of
// the dialogs and of their users.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/dialogs.hpp"
#include "util/main_thread.hpp"

namespace dialog_fake {

// What the page of the next dialog window does.
enum class Page { Answers, Silent, FailsToOpen, ClosedAfterShown, OutOfRangeFirst, ClosedBeforeShown };

struct PagePlan {
  Page page = Page::Answers;
  double height = 180;
  std::uint64_t answer = 0;
};

// Plays the dialog page against the real dialog core: the window is a flag, the page's
// commands are called on the main thread in the order the page calls them.
class FakeHost final : public dialogs::Host {
 public:
  std::deque<PagePlan> plans;
  std::vector<std::string> events;  // what happened, in order
  std::vector<std::string> specs;
  bool exists = false;
  std::uint64_t current_id = 0;
  int alert_position = 0;
  std::vector<std::string> alert_buttons;
  std::string alert_title, alert_text;
  std::string url_error;

  std::expected<void, std::string> open_window(std::uint64_t id) override {
    PagePlan plan = plans.empty() ? PagePlan{} : plans.front();
    if (!plans.empty()) plans.pop_front();
    events.push_back("open " + std::to_string(id));
    if (plan.page == Page::FailsToOpen) return std::unexpected(std::string("no display"));
    exists = true;
    current_id = id;
    main_thread::post([this, id, plan] { play(id, plan); });
    return {};
  }
  bool window_exists() override { return exists; }
  void destroy_window() override {
    if (!exists) return;
    exists = false;
    events.push_back("destroyed " + std::to_string(current_id));
    dialogs::window_destroyed(current_id);
  }
  std::expected<void, std::string> set_inner_size(double w, double h) override {
    events.push_back("size " + std::to_string(static_cast<int>(w)) + "x" + std::to_string(static_cast<int>(h)));
    return {};
  }
  std::expected<void, std::string> centre() override { return {}; }
  std::expected<void, std::string> show() override {
    events.push_back("show");
    return {};
  }
  std::expected<void, std::string> focus() override { return {}; }
  int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons) override {
    EXPECT_TRUE(main_thread::is_current());
    events.push_back("alert");
    alert_title = title;
    alert_text = text;
    alert_buttons = buttons;
    return alert_position;
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    if (!url_error.empty()) return std::unexpected(url_error);
    events.push_back("opened " + url);
    return {};
  }

 private:
  void play(std::uint64_t id, const PagePlan& plan) {
    switch (plan.page) {
      case Page::Silent:
      case Page::FailsToOpen:
        return;
      case Page::ClosedBeforeShown:
        destroy_window();
        return;
      case Page::OutOfRangeFirst:
        dialogs::dialog_answer(id, 99);
        return;
      case Page::Answers:
      case Page::ClosedAfterShown: {
        auto spec = dialogs::dialog_spec(id);
        ASSERT_TRUE(spec);
        specs.push_back(spec->dump());
        ASSERT_TRUE(dialogs::dialog_shown(id, plan.height));
        if (plan.page == Page::ClosedAfterShown) {
          destroy_window();
        } else {
          dialogs::dialog_answer(id, 99);  // out of range once shown: ignored
          dialogs::dialog_answer(id, plan.answer);
        }
        return;
      }
    }
  }
};

// Runs `fn` on a worker while this thread serves as the main loop.
template <class F>
auto on_worker(F fn) {
  auto result = std::async(std::launch::async, std::move(fn));
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return result.get();
}

// Serves as the main loop for the length of a test, with a host of its own.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KINBOLT_TESTING
    GTEST_SKIP() << "the dialog tests need the test seams (KINBOLT_TESTING)";
#endif
    main_thread::mark_current();
    // Own the default context, as the running loop does, so that posts from workers queue.
    g_main_context_acquire(nullptr);
    host = std::make_shared<FakeHost>();
    dialogs::use_host(host);
#ifdef KINBOLT_TESTING
    dialogs::set_first_report_wait_for_tests(std::chrono::milliseconds(300));
#endif
  }
  void TearDown() override {
#ifdef KINBOLT_TESTING
    dialogs::set_first_report_wait_for_tests(dialogs::FIRST_REPORT_WAIT);
    dialogs::use_host(nullptr);
    g_main_context_release(nullptr);
#endif
  }
  std::shared_ptr<FakeHost> host;
};

}  // namespace dialog_fake
