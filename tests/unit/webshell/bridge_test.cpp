#include "webshell/bridge.hpp"

#include <gtest/gtest.h>

#include "webshell/acl.hpp"

TEST(Bridge, LoneSurrogatesAndBadBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {R"("cut \ud83d")", R"("cut \ufffd")"},
           {R"("\ud83d\ude00 ok")", R"("\ud83d\ude00 ok")"},
           {R"("\ude00 alone")", R"("\ufffd alone")"},
           {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},
           {R"("\\ud83d is text")", R"("\\ud83d is text")"},
           {R"("end \ud83d)", R"("end \ufffd)"},
           {"\"bad \xff byte\"", "\"bad \xef\xbf\xbd byte\""},
       }) {
    EXPECT_EQ(webshell::bridge::repair_json_text(c.in), c.out) << c.in;
  }
  auto m = webshell::bridge::parse_message(R"({"cmd":"log_frontend","args":{"source":"pin","message":"a\ud83d"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->args["message"], "a\xef\xbf\xbd");
}

TEST(Bridge, MessagesAndReplies) {
  EXPECT_FALSE(webshell::bridge::parse_message("[1]"));
  EXPECT_FALSE(webshell::bridge::parse_message(R"({"args":{}})"));
  auto bare = webshell::bridge::parse_message(R"({"cmd":"hud_show"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.is_null());

  using commands::Answer;
  EXPECT_EQ(webshell::bridge::reply_text(Answer(), "x"), R"({"ok":null})");
  EXPECT_EQ(webshell::bridge::reply_text(Answer(nlohmann::json{{"a", 1}}), "x"), R"({"ok":{"a":1}})");
  // A record built in order reaches the page in that order.
  nlohmann::ordered_json record{{"tone", "info"}, {"icon", "info"}, {"buttons", nlohmann::ordered_json::array()}};
  EXPECT_EQ(webshell::bridge::reply_text(Answer(record), "x"), R"({"ok":{"tone":"info","icon":"info","buttons":[]}})");
  EXPECT_EQ(webshell::bridge::reply_text(std::unexpected(commands::Failure("no")), "x"), R"({"err":"no"})");
  EXPECT_EQ(webshell::bridge::reply_text(std::unexpected(commands::failure("network", "down")), "x"),
            R"({"err":{"kind":"network","message":"down"}})");
  EXPECT_EQ(webshell::bridge::reply_text(Answer::raw("abc"), "pin_pixels"),
            R"({"err":"pin_pixels answers raw bytes: call it over the lane with invokeBytes"})");
}

TEST(Bridge, EveryShellCommandTheTableGrantsHasAHandler) {
  auto p = acl::builtin();
  std::set<std::string_view> shell;
  for (const auto& c : webshell::bridge::shell_commands()) shell.insert(c.name);
  for (const auto& [key, grants] : p.table.allowed) {
    if (key.starts_with("plugin:")) {
      EXPECT_TRUE(shell.contains(key)) << key;
    }
  }
}
