/*
 * Checks the text boundary between pages and command handlers: messages, addresses and headers
 * coming in, and replies going out. Incoming text is repaired first, so that broken surrogates and
 * bytes that are not UTF-8 become U+FFFD before the JSON library meets them. The tests then cover
 * the message form, the size limits, the reply forms and the refusal texts, and check that each
 * plugin command granted by the permission table has a shell handler.
 */
#include "webshell/bridge.hpp"

#include <gtest/gtest.h>

#include <map>

#include "webshell/acl.hpp"

// The repair works on raw JSON text before parsing, because the JSON library rejects lone
// surrogate escapes and invalid UTF-8 outright.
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

// A message must be an object with a "cmd"; "args" may be left out and is then null.
TEST(Bridge, MessagesAndReplies) {
  EXPECT_FALSE(webshell::bridge::parse_message("[1]"));
  EXPECT_FALSE(webshell::bridge::parse_message(R"({"args":{}})"));
  auto bare = webshell::bridge::parse_message(R"({"cmd":"hud_show"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.is_null());

  using commands::Answer;
  // The second argument is the command's name. It shows up only in the refusal of a raw answer
  // below, which has no JSON form.
  EXPECT_EQ(webshell::bridge::reply_text(Answer(), "x"), R"({"ok":null})");
  EXPECT_EQ(webshell::bridge::reply_text(Answer(nlohmann::json{{"a", 1}}), "x"), R"({"ok":{"a":1}})");
  // A record built in order reaches the page in that order.
  nlohmann::ordered_json record{{"tone", "info"}, {"icon", "info"}, {"buttons", nlohmann::ordered_json::array()}};
  // These keys are not in alphabetical order, so the check fails if the record is ever copied into
  // a plain nlohmann::json, which sorts its keys.
  EXPECT_EQ(webshell::bridge::reply_text(Answer(record), "x"), R"({"ok":{"tone":"info","icon":"info","buttons":[]}})");
  // A failure with only a message is sent as a bare string; one with a kind is sent as an object,
  // so a page has to handle both forms.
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
    // Only the plugin commands are looked up here; the app's own commands in the table are passed
    // over.
    if (key.starts_with("plugin:")) {
      EXPECT_TRUE(shell.contains(key)) << key;
    }
  }
}

// Whatever bytes a page puts in an ipc address, its headers or a message, the answer is JSON and
// the process lives: the text is made valid before it meets a JSON writer.
TEST(Bridge, OutsideBytesReachJsonOnlyAsValidText) {
  using webshell::bridge::ipc_command;
  const std::string FFFD = "\xEF\xBF\xBD";
  struct Case {
    std::string address;
    std::expected<std::string, std::string> command;
  };
  // In "%C3%28" the first byte calls for a continuation byte and 0x28 is not one, so only the
  // first is replaced and "(" survives. Query, fragment and trailing slash do not count as part of
  // the name, and an empty name is an error.
  for (const auto& c : std::vector<Case>{
           {"ipc://localhost/%ff", FFFD},
           {"ipc://localhost/%C3%28", FFFD + "("},
           {"ipc://localhost/plugin%3Aevent%7Clisten?x=1#y", "plugin:event|listen"},
           {"ipc://localhost/storage_upload/", "storage_upload"},
           {"ipc://localhost/", std::unexpected(std::string("the request names no command"))},
           {"ipc://localhost", std::unexpected(std::string("the request names no command"))},
       }) {
    EXPECT_EQ(ipc_command(c.address), c.command) << c.address;
  }

  // The refusal of a page of another origin names the repaired command and writes as JSON.
  auto table = acl::builtin().table;
  auto refused = acl::check(table, *ipc_command("ipc://localhost/%ff"), "settings", "settings", acl::Origin::Remote);
  ASSERT_FALSE(refused);
  // json_dump must not throw here: the library's own dump, by default, throws on invalid UTF-8.
  EXPECT_EQ(webshell::bridge::json_dump(refused.error()), "\"Command " + FFFD + " not allowed by ACL\"");
  EXPECT_EQ(webshell::bridge::json_dump(std::string("\xC3\x28")), "\"" + FFFD + "(\"");
  EXPECT_EQ(webshell::bridge::reply_text(commands::Answer::raw("x"), "\xFF"),
            "{\"err\":\"" + FFFD + " answers raw bytes: call it over the lane with invokeBytes\"}");
}

TEST(Bridge, IpcHeadersAreReadWithinTheirLimits) {
  using webshell::bridge::read_ipc_headers;
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  // Header names are matched without regard to case. The arguments header is repaired and parsed
  // into `args`, the custom header is kept under its lowercase name, and the content type is left
  // out. The literal is split after "\xFF" because a hex escape would swallow the "c" that
  // follows.
  auto read = read_ipc_headers(Pairs{{"X-Kinbolt-Args", R"({"name":"a\ud83d"})"},
                                     {"X-Name",
                                      "b\xFF"
                                      "c"},
                                     {"Content-Type", "image/png"}},
                               "c");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->args, (nlohmann::json{{"name", "a\xEF\xBF\xBD"}}));
  EXPECT_EQ(read->headers, (std::map<std::string, std::string>{{"x-name",
                                                                "b\xEF\xBF\xBD"
                                                                "c"}}));
  EXPECT_TRUE(read_ipc_headers(Pairs{}, "c")->args.is_null());

  // One byte over each limit. The vectors of pairs hold views, so these strings must outlive the
  // loop. The spaces are not JSON either, yet the size error is expected, which shows that the
  // length is checked before parsing.
  const std::string big_args(webshell::bridge::MAX_ARGS_HEADER_BYTES + 1, ' ');
  const std::string big_header(webshell::bridge::MAX_HEADER_BYTES + 1, 'x');
  struct Case {
    Pairs headers;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{{"x-kinbolt-args", "{not json"}}, "the arguments of c are not JSON"},
           {{{"x-kinbolt-args", big_args}},
            "the arguments of c is too large: 1048577 bytes, at most 1 MB are accepted"},
           {{{"x-name", big_header}}, "the header x-name is too large: 8193 bytes, at most 8192 are accepted"},
       }) {
    auto refused = read_ipc_headers(c.headers, "c");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(Bridge, ALargeMessageIsRefusedBeforeItIsParsedAndEchoesNoValue) {
  // The value alone is as long as the limit, so the wrapping pushes the message over it. The text
  // is valid JSON, which leaves its size as the only reason to refuse it, and the exact error
  // shows that only the length is reported.
  std::string huge = R"({"cmd":"x","args":{"v":")" + std::string(webshell::bridge::MAX_MESSAGE_BYTES, 'a') + "\"}}";
  auto refused = webshell::bridge::parse_message(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the message is too large: " + std::to_string(huge.size()) + " bytes, at most 16 MB are accepted");
}
