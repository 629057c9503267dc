/*
 * Feeds a table of header values to header_anchor: an object with four numbers or an array of four
 * gives an Anchor, the rest nullopt.
 */
#include "commands/share_commands.hpp"

#include <gtest/gtest.h>

using commands::header_anchor;
using share::Anchor;

// The editor's x-share-at header: a bad one means no anchor, never an error.
TEST(ShareHeader, AnAnchorHeaderIsReadOrIgnored) {
  struct Case {
    std::optional<std::string> header;
    std::optional<Anchor> want;
  };
  // The row with \xc3\xa9 has the four fields and one extra key, so its non-ASCII bytes are what
  // gets it refused.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {R"({"x":10,"y":4.5,"width":80,"height":28})", Anchor{10, 4.5, 80, 28}},
      {R"({"x":1,"y":2,"width":3,"height":4,"extra":true})", Anchor{1, 2, 3, 4}},
      {"[1,\t2, 3, 4]", Anchor{1, 2, 3, 4}},
      {"null", std::nullopt},
      {"[1,2,3]", std::nullopt},
      {R"({"x":1,"y":2,"width":3})", std::nullopt},
      {"{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"note\":\"\xc3\xa9\"}", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(header_anchor(c.header), c.want) << c.header.value_or("(none)");
}
