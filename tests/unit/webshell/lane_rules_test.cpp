/*
 * Checks the rules by which a local HTTP lane accepts requests from the app's pages. A label is
 * issued a token, judge admits a request only if host, origin and token all fit, and preflight
 * answers the browser's advance question about methods and headers. with_lane_origin adds the
 * lane's address to a page's content policy, without which the browser would block the page's
 * calls to it.
 */
#include "webshell/lane_rules.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {
using namespace webshell::lane;
constexpr std::string_view HOST = "127.0.0.1:40123";
constexpr std::string_view PAGES = "kinbolt://localhost";

// 32 hex digits of 4 bits each make 128 bits; at that width a chance repeat among 200 tokens is
// practically impossible.
TEST(LaneTokens, AreFreshHexOfOneHundredTwentyEightBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto t = new_token();
    ASSERT_EQ(t.size(), 32U);
    ASSERT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200U);
}

// Issuing again for a label replaces its token, and revoking works by label. Neither touches the
// token of another label.
TEST(LaneTokens, OneLivingTokenPerLabel) {
  Tokens tokens;
  auto first = tokens.issue("editor", acl::Origin::Local);
  auto pin = tokens.issue("pin-1", acl::Origin::Local);
  ASSERT_EQ(tokens.holder(first)->label, "editor");
  // A new document of the same view: the old token dies.
  auto second = tokens.issue("editor", acl::Origin::Local);
  EXPECT_FALSE(tokens.holder(first));
  EXPECT_EQ(tokens.holder(second)->label, "editor");
  // The view closes.
  tokens.revoke("editor");
  EXPECT_FALSE(tokens.holder(second));
  EXPECT_EQ(tokens.holder(pin)->label, "pin-1");
}

// Each refused case changes one part of the valid first request, so the expected reason can come
// only from that part.
TEST(LaneJudge, RefusesEveryRequestNotFromALivingPage) {
  Tokens tokens;
  auto token = tokens.issue("editor", acl::Origin::Local);
  auto closed = tokens.issue("pin-2", acl::Origin::Local);
  // Leaves `closed` well formed but without a holder, so it is refused just like a token that was
  // never issued.
  tokens.revoke("pin-2");
  using S = std::optional<std::string_view>;
  struct Case {
    const char* what;
    Seen seen;
    std::optional<Refusal> refusal;
  };
  // Host and port are compared as text: "localhost" is refused although it usually names the same
  // machine. The lane's own address is no valid origin either, because the pages come from another
  // one. An empty token counts as none.
  const Case cases[] = {
      {"a page's request", {S(HOST), S(PAGES), S(token)}, std::nullopt},
      {"no token", {S(HOST), S(PAGES), std::nullopt}, Refusal::NoToken},
      {"empty token", {S(HOST), S(PAGES), S("")}, Refusal::NoToken},
      {"unknown token", {S(HOST), S(PAGES), S("0123456789abcdef0123456789abcdef")}, Refusal::UnknownToken},
      {"a closed view's token", {S(HOST), S(PAGES), S(closed)}, Refusal::UnknownToken},
      {"rebinding host", {S("evil.example:40123"), S(PAGES), S(token)}, Refusal::WrongHost},
      {"localhost by name", {S("localhost:40123"), S(PAGES), S(token)}, Refusal::WrongHost},
      {"another port", {S("127.0.0.1:40124"), S(PAGES), S(token)}, Refusal::WrongHost},
      {"no host", {std::nullopt, S(PAGES), S(token)}, Refusal::WrongHost},
      {"Origin null", {S(HOST), S("null"), S(token)}, Refusal::WrongOrigin},
      {"a web origin", {S(HOST), S("http://127.0.0.1:40123"), S(token)}, Refusal::WrongOrigin},
      {"no Origin", {S(HOST), std::nullopt, S(token)}, Refusal::WrongOrigin},
  };
  for (const auto& c : cases) {
    auto judged = judge(c.seen, HOST, PAGES, tokens);
    if (c.refusal) {
      ASSERT_FALSE(judged) << c.what;
      EXPECT_EQ(judged.error(), *c.refusal) << c.what;
    } else {
      ASSERT_TRUE(judged) << c.what;
      // Label and origin come from the record made when the token was issued; the request itself
      // states neither.
      EXPECT_EQ(judged->label, "editor");
      EXPECT_EQ(judged->origin, acl::Origin::Local);
    }
  }
}

TEST(LanePreflight, AllowsThePagesHeadersOnly) {
  // No token here: a browser's preflight names the headers it wants to send but does not carry
  // their values.
  Seen page{HOST, PAGES, std::nullopt};
  // The answer keeps the spelling of the names and evens out the separators. A single name outside
  // the permitted ones refuses the whole request, as "authorization" does below.
  EXPECT_EQ(preflight(page, HOST, PAGES, "POST", "x-kinbolt-token,X-Kinbolt-Args, x-capture-id"),
            "x-kinbolt-token, X-Kinbolt-Args, x-capture-id");
  // Asking for no headers gives an empty list, which is a success and not a refusal.
  EXPECT_EQ(preflight(page, HOST, PAGES, "POST", std::nullopt), "");
  EXPECT_FALSE(preflight(page, HOST, PAGES, "POST", "x-kinbolt-token, authorization"));
  EXPECT_FALSE(preflight(page, HOST, PAGES, "PUT", "x-kinbolt-token"));
  EXPECT_FALSE(preflight(Seen{HOST, "null", std::nullopt}, HOST, PAGES, "POST", "x-kinbolt-token"));
  EXPECT_FALSE(preflight(Seen{"localhost:40123", PAGES, std::nullopt}, HOST, PAGES, "POST", "x-kinbolt-token"));
}

// The address goes into connect-src if there is one, otherwise into default-src, which browsers
// use in its place. With neither, connections are not restricted and the policy stays as it is. A
// media-src that is present gets the address too.
TEST(LanePolicy, NamesTheLaneInConnectSource) {
  EXPECT_EQ(with_lane_origin("default-src 'self'; connect-src 'self' ipc:; img-src data:", "http://127.0.0.1:9"),
            "default-src 'self'; connect-src 'self' ipc: http://127.0.0.1:9; img-src data:");
  EXPECT_EQ(with_lane_origin("default-src 'self'; img-src data:", "http://127.0.0.1:9"),
            "default-src 'self' http://127.0.0.1:9; img-src data:");
  EXPECT_EQ(with_lane_origin("img-src data:", "http://127.0.0.1:9"), "img-src data:");
  EXPECT_EQ(with_lane_origin("connect-src 'self'; media-src 'self'", "http://127.0.0.1:9"),
            "connect-src 'self' http://127.0.0.1:9; media-src 'self' http://127.0.0.1:9");
}
}  // namespace
