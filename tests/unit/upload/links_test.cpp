#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "s3_support.hpp"
#include "test_support.hpp"
#include "upload/client.hpp"

namespace {

const std::string KEY = "2025/01/shot 1.png";

struct Case {
  std::string base;
  std::optional<std::string> link;  // for KEY; none: the base is not usable
};

// Bases and the links they give; none of them holds white space outside what JavaScript's trim
// and Unicode's White_Space agree on, so Node's URL can judge the same text.
const std::vector<Case> CASES = {
    {"https://cdn.example.com", "https://cdn.example.com/" + KEY},
    {"https://cdn.example.com/", "https://cdn.example.com/" + KEY},
    {"https://cdn.example.com///", "https://cdn.example.com/" + KEY},
    {"https://cdn.example.com/shots", "https://cdn.example.com/shots/" + KEY},
    {"https://cdn.example.com/shots//", "https://cdn.example.com/shots/" + KEY},
    {"  https://cdn.example.com/shots \n", "https://cdn.example.com/shots/" + KEY},
    {"\xC2\xA0https://cdn.example.com\xE2\x80\x83", "https://cdn.example.com/" + KEY},
    {"HTTPS://CDN.Example.COM", "https://cdn.example.com/" + KEY},
    {"https://ex\tample.com", "https://example.com/" + KEY},
    {"https://example.com/a\nb", "https://example.com/ab/" + KEY},
    {"https://cdn.example.com:443/x", "https://cdn.example.com/x/" + KEY},
    {"https://cdn.example.com:8443", "https://cdn.example.com:8443/" + KEY},
    {"https://cdn.example.com/my shots", "https://cdn.example.com/my%20shots/" + KEY},
    {"https://cdn.example.com/a/../b/./c", "https://cdn.example.com/b/c/" + KEY},
    {"https://cdn.example.com\\x", "https://cdn.example.com/x/" + KEY},
    {"https:cdn.example.com", "https://cdn.example.com/" + KEY},
    {"https://b\xC3\xBC"
     "cher.example",
     "https://xn--bcher-kva.example/" + KEY},
    {"https://192.168.0.1/", "https://192.168.0.1/" + KEY},
    {"https://0x7f.1/", "https://127.0.0.1/" + KEY},
    {"https://[::1]/p", "https://[::1]/p/" + KEY},
    {"https://[2001:db8:0:0:1:0:0:1]", "https://[2001:db8::1:0:0:1]/" + KEY},
    {"https://@cdn.example.com", "https://cdn.example.com/" + KEY},
    {"https://cdn.example.com/%7Euser/", "https://cdn.example.com/%7Euser/" + KEY},
    // not usable
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"http://cdn.example.com", std::nullopt},
    {"ftp://cdn.example.com", std::nullopt},
    {"cdn.example.com/shots", std::nullopt},
    {"/shots", std::nullopt},
    {"https://cdn.example.com/?x=1", std::nullopt},
    {"https://cdn.example.com/?", std::nullopt},
    {"https://cdn.example.com/#top", std::nullopt},
    {"https://user@cdn.example.com", std::nullopt},
    {"https://user:pw@cdn.example.com", std::nullopt},
    {"https://:pw@cdn.example.com", std::nullopt},
    {"https://", std::nullopt},
    {"https:///", std::nullopt},
    {"https://user@/x", std::nullopt},
    {"https://exa mple.com", std::nullopt},
    {"https://cdn.example.com:99999", std::nullopt},
    {"https://cdn.example.com:8a", std::nullopt},
    {"https://[::1", std::nullopt},
    {"https://256.1.1.1", std::nullopt},
    {"https://1.2.3.4.5", std::nullopt},
    {"https://exa<mple.com", std::nullopt},
    {"https://%zz.com", std::nullopt},
};

TEST(Links, UsableBaseAndLinkTable) {
  for (const auto& c : CASES) {
    SCOPED_TRACE("base: " + nlohmann::json(c.base).dump());
    EXPECT_EQ(upload::usable_base_url(c.base), c.link.has_value());
    EXPECT_EQ(upload::link_for(c.base, KEY), c.link);
  }
}

TEST(Links, KeyIsAppendedAsItIs) {
  EXPECT_EQ(upload::link_for("https://cdn.example.com/", "a b/é?#.png"), "https://cdn.example.com/a b/é?#.png");
  EXPECT_EQ(upload::link_for("\xC2\x85https://cdn.example.com", "k"), "https://cdn.example.com/k")
      << "NEL is white space";
}

// The parsing cases judged by Node's URL (a WHATWG parser we did not write).
TEST(Links, AgreesWithNodeUrl) {
  REQUIRE_NODE_PACKAGES();
  nlohmann::json bases = nlohmann::json::array();
  for (const auto& c : CASES) bases.push_back(c.base);
  test_support::TempDir dir;
  test_support::write_file(dir / "bases.json", bases.dump());
  const std::string script = R"JS(
    const bases = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));
    const key = process.argv[2];
    process.stdout.write(JSON.stringify(bases.map((b) => {
      const t = b.trim();
      if (/[?#]/.test(t)) return null;
      let u;
      try { u = new URL(t); } catch { return null; }
      if (u.protocol !== 'https:' || u.hostname === '' || u.username !== '' || u.password !== '') return null;
      return u.href.replace(/\/+$/, '') + '/' + key;
    })));
  )JS";
  auto run = test_support::run_program({"/usr/bin/node", "-e", script, (dir / "bases.json").string(), KEY}, {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto theirs = nlohmann::json::parse(run.out);
  ASSERT_EQ(theirs.size(), CASES.size());
  for (std::size_t i = 0; i < CASES.size(); ++i) {
    const auto node = theirs[i].is_null() ? std::nullopt : std::optional<std::string>(theirs[i].get<std::string>());
    EXPECT_EQ(upload::link_for(CASES[i].base, KEY), node) << "base: " << nlohmann::json(CASES[i].base).dump();
  }
}

}  // namespace
