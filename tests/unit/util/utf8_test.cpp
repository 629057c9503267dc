#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace {
const std::string FFFD = "\xEF\xBF\xBD";
}

TEST(Utf8, LossyReplacesEachByteThatStartsNoCharacter) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "plain"},
           {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
           {"\xFF", FFFD},
           {"\xC3\x28", FFFD + "("},                         // a lead byte without its continuation
           {"\xC0\xAF", FFFD + FFFD},                        // overlong "/"
           {"\xED\xA0\x80", FFFD + FFFD + FFFD},             // a surrogate
           {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
           {"end \xE2\x82", "end " + FFFD + FFFD},           // cut at the end
           {std::string("nul\0in", 6), std::string("nul\0in", 6)},
       }) {
    EXPECT_EQ(utf8::lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(utf8::valid(utf8::lossy(c.in)));
    EXPECT_EQ(utf8::valid(c.in), c.in == c.out);
  }
}

TEST(Utf8, PrefixCutsLongTextAtACharacterAndNamesItsSize) {
  EXPECT_EQ(utf8::prefix("short", 10), "short");
  EXPECT_EQ(utf8::prefix("\xFF", 10), FFFD);
  EXPECT_EQ(utf8::prefix(std::string(300, 'a'), 4), "aaaa \xE2\x80\xA6 (300 bytes)");
  // "é" is two bytes: a cut inside it steps back before it.
  EXPECT_EQ(utf8::prefix("ab\xC3\xA9xyz", 3), "ab \xE2\x80\xA6 (7 bytes)");
}
