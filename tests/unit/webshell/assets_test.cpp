/*
 * Checks how an address is turned into a packed asset and which content policy goes with it. The
 * first three tests use a small Brotli-packed table from Fixture, so fallbacks and damaged data
 * can be tried without a real build. The last two walk the built-in table and check that its pages
 * decode and that the script hashes agree with the scripts. webshell::serve ties the steps
 * together: it finds the asset, unpacks it and, for a page, extends the script sources of the
 * given policy.
 */
#include "webshell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <deque>
#include <set>

namespace {
// A small asset table made the way the build step makes it.
struct Fixture {
  // A deque because push_back leaves its existing elements where they are. The assets hold raw
  // pointers into these strings, and a growing vector would move the strings and leave those
  // pointers dangling.
  std::deque<std::string> packed;
  std::vector<webshell::Asset> assets;
  std::vector<std::string_view> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  // Belongs to the settings page alone, through `pages`; the entries of `hashes` go to every page.
  std::vector<std::string_view> own{"'sha256-OWN='"};
  std::vector<webshell::PageHashes> pages;
  webshell::AssetTable table;

  // Packs the bytes and records an asset that points at the stored copy, not at the local buffer,
  // which dies on return.
  void add(std::string_view key, const std::string& bytes) {
    // `size` works both ways: it goes in as the room available and comes back as the length
    // written, so the buffer is cut to it afterwards.
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    packed.push_back(out);
    assets.push_back({key, reinterpret_cast<const unsigned char*>(packed.back().data()), packed.back().size()});
  }

  Fixture() {
    add("/index.html", "<p>starter</p>");
    add("/settings.html", "<p>settings</p>");
    add("/overlay.html", "<p>overlay</p>");
    add("/help/index.html", "<p>help</p>");
    add("/assets/settings-abc.js", "console.log(1)");
    add("/assets/settings-abc.css", "p{}");
    // Bytes that do not decode, so a request that finds this asset by name still has to fall back
    // to the starter page.
    packed.push_back("this is not brotli");
    assets.push_back(
        {"/broken.html", reinterpret_cast<const unsigned char*>(packed.back().data()), packed.back().size()});
    pages = {{"/settings.html", own}};
    // Set last, once the vectors it is built from are filled.
    table = {assets, hashes, pages};
  }
};
}  // namespace

// The starter page is in the table, so something is served for each address, and only the returned
// key tells a hit from a fallback.
TEST(Assets, RequestsFindTheirAssetWithFallbacks) {
  Fixture f;
  struct Case {
    const char* address;
    const char* key;
  };
  // Query, fragment, trailing slash and percent escapes are resolved before the lookup.
  // "/settings" finds its page by gaining ".html", "/help" finds the index page of its folder, and
  // an address that matches nothing gets "/index.html".
  for (auto c : std::vector<Case>{{"/settings", "/settings.html"},
                                  {"settings.html/", "/settings.html"},
                                  {"kinbolt://localhost/settings", "/settings.html"},
                                  {"overlay.html?display=1&gen=3#x", "/overlay.html"},
                                  {"kinbolt://localhost/overlay.html?display=1&gen=3#x", "/overlay.html"},
                                  {"", "/index.html"},
                                  {"kinbolt://localhost/", "/index.html"},
                                  {"kinbolt://localhost", "/index.html"},
                                  {"/nope", "/index.html"},
                                  {"/help", "/help/index.html"},
                                  {"/help/", "/help/index.html"},
                                  {"/assets/settings-abc.js", "/assets/settings-abc.js"},
                                  {"/assets/settings%2Dabc.js", "/assets/settings-abc.js"},
                                  {"%2Fsettings.html", "/settings.html"},
                                  // One leading "/" is dropped: "//settings.html" names no asset.
                                  {"kinbolt://localhost/%2Fsettings.html", "/index.html"},
                                  {"/broken", "/index.html"},
                                  {"/broken.html", "/index.html"}}) {
    auto served = webshell::serve(f.table, c.address, "script-src 'self'");
    ASSERT_TRUE(served) << c.address;
    EXPECT_EQ(served->key, c.key) << c.address;
  }
}

// The hashes go inside script-src, the table's first and the page's own last, and the other
// directives keep their text and order. A script or style sheet is served without a policy.
TEST(Assets, PagesCarryThePolicyWithEveryScriptHashAndOthersNone) {
  Fixture f;
  const std::string policy =
      "default-src 'self' ipc:; style-src 'self' 'unsafe-inline'; script-src 'self'; object-src 'none'";
  auto settings = webshell::serve(f.table, "/settings.html", policy);
  ASSERT_TRUE(settings && settings->policy);
  EXPECT_EQ(*settings->policy,
            "default-src 'self' ipc:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAA=' 'sha256-BBB=' "
            "'sha256-OWN='; object-src 'none'");
  EXPECT_EQ(settings->content_type, "text/html");
  EXPECT_EQ(settings->bytes, "<p>settings</p>");
  // This page has no entry in `pages`, so the hash owned by the settings page must not appear.
  auto overlay = webshell::serve(f.table, "/overlay.html", policy);
  EXPECT_EQ(*overlay->policy,
            "default-src 'self' ipc:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; "
            "object-src 'none'");
  auto script = webshell::serve(f.table, "/assets/settings-abc.js", policy);
  EXPECT_EQ(script->policy, std::nullopt);
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(webshell::serve(f.table, "/assets/settings-abc.css", policy)->content_type, "text/css");

  // 'self' is added to a script-src that lacked it, and a missing directive is made.
  EXPECT_EQ(webshell::page_policy("script-src 'none'", f.hashes, {}),
            "script-src 'none' 'self' 'sha256-AAA=' 'sha256-BBB='");
  EXPECT_EQ(webshell::page_policy("img-src data:", f.hashes, {}),
            "img-src data:; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

TEST(Assets, NothingWhenEvenTheStarterPageIsMissing) {
  Fixture f;
  // Drops "/index.html", which works only while Fixture adds it first.
  std::vector<webshell::Asset> without(f.assets.begin() + 1, f.assets.end());
  webshell::AssetTable table{without, f.hashes, {}};
  EXPECT_FALSE(webshell::serve(table, "/nope", ""));
  // The starter page matters only as a fallback: an asset that is found directly is still served.
  EXPECT_TRUE(webshell::serve(table, "/settings", ""));
}

TEST(Assets, EveryBuiltPageNamesEveryScriptHash) {
  const auto& table = webshell::builtin_assets();
  std::size_t pages = 0;
  for (const auto& asset : table.assets) {
    if (!asset.key.ends_with(".html")) continue;
    ++pages;
    auto served = webshell::serve(table, asset.key, "script-src 'self'");
    ASSERT_TRUE(served && served->policy) << asset.key;
    // A page that failed to decode would be answered with the starter page, so an equal key shows
    // that this page itself was served.
    EXPECT_EQ(served->key, asset.key);
    for (auto h : table.script_hashes) EXPECT_NE(served->policy->find(h), std::string::npos) << asset.key << " " << h;
  }
  // Guards against an empty table, with which the loop would check nothing and still pass.
  EXPECT_GT(pages, 0u);
}

TEST(Assets, EveryBuiltScriptHasItsHashSource) {
  const auto& table = webshell::builtin_assets();
  std::set<std::string_view> listed(table.script_hashes.begin(), table.script_hashes.end());
  std::size_t scripts = 0;
  for (const auto& asset : table.assets) {
    if (!asset.key.ends_with(".js")) continue;
    ++scripts;
    // The digest is taken over the unpacked bytes, which are what a page receives, not over the
    // Brotli data.
    auto bytes = webshell::decode_asset(asset);
    ASSERT_TRUE(bytes) << asset.key;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), digest);
    // 32 digest bytes become 44 base64 characters plus the closing zero that EVP_EncodeBlock
    // writes, so 64 bytes are enough.
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    std::string source = "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
    EXPECT_TRUE(listed.contains(source)) << asset.key;
  }
  // Each script was found in the list above, so a longer list means a hash left over from a script
  // that is gone. A hash meant for a single page must therefore not be put in script_hashes.
  EXPECT_EQ(scripts, table.script_hashes.size());
}
