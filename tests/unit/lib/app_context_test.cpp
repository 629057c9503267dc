/*
 * Pins what is built into the program: identity, policy, updater key, window icon and web assets.
 * Most expectations are exact values or lengths, so a deliberate change to the configuration or
 * the icon has to be made here as well. The updater key is decoded in two layers to prove that it
 * is a usable key file and not just text of the right length.
 */
#include "lib/app_context.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "app_config.hpp"

TEST(AppContext, CarriesIdentityPolicyAndUpdaterTrust) {
  auto ctx = app::build_context(webshell::builtin_assets());
  EXPECT_EQ(ctx.config.product_name, "Kinbolt");
  EXPECT_EQ(ctx.config.version, "1.2.0");
  EXPECT_EQ(ctx.config.identifier, "com.tamsworthy.kinbolt");
  // A length stands in for the whole policy text, so any edit that adds or removes a character
  // fails here.
  EXPECT_EQ(ctx.config.csp.size(), 283u);
  EXPECT_TRUE(ctx.config.windows.empty());
  EXPECT_EQ(ctx.config.icons.size(), 5u);
  EXPECT_EQ(ctx.package.version, (app::SemVer{1, 2, 0, "", ""}));
  EXPECT_EQ(ctx.package.description, "Screenshot and screen recording, cross-platform");
  EXPECT_EQ(ctx.config.plugins["updater"]["requireSignedVersion"], true);

  // The public key decodes to a minisign key file whose key line holds an Ed25519 key.
  std::string key = ctx.config.plugins["updater"]["pubkey"];
  EXPECT_EQ(key.size(), 152u);
  // 152 base64 characters decode to 152 / 4 × 3 = 114 bytes. EVP_DecodeBlock counts padding as
  // output too, so the buffer needs the full size.
  std::string file(114, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(file.data()),
                          reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  ASSERT_GT(n, 0);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  auto nl = file.find('\n');
  // The key line's 56 characters decode to 42 bytes: a 2-byte algorithm mark, an 8-byte key id and
  // the 32-byte key.
  std::string line2 = file.substr(nl + 1, 56);
  std::string raw(42, '\0');
  ASSERT_EQ(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(line2.data()), 56),
            42);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
}

TEST(AppContext, DefaultWindowIconIsATealSquareWithALightMark) {
  auto icon = app::default_window_icon();
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // 4096 bytes are 32 × 32 pixels of 4 bytes, row by row; (4, 16) starts at byte 2064.
  auto px = [&](int x, int y) { return &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  EXPECT_EQ(px(0, 0)[3], 0);            // transparent ground
  EXPECT_LT(px(1, 16)[3], 255);         // soft edge
  EXPECT_EQ(px(4, 16)[0], 13);          // teal body
  EXPECT_EQ(px(4, 16)[1], 148);
  EXPECT_EQ(px(4, 16)[2], 136);
  EXPECT_EQ(px(4, 16)[3], 255);
  EXPECT_GT(px(16, 16)[0], 200);        // the diamond at the centre is light
  EXPECT_GT(px(9, 9)[0], 200);          // a corner bracket
}

TEST(AppContext, SemVerParsing) {
  EXPECT_EQ(app::parse_semver("1.2.0"), (app::SemVer{1, 2, 0, "", ""}));
  EXPECT_EQ(app::parse_semver("10.0.3-beta.1+b5"), (app::SemVer{10, 0, 3, "beta.1", "b5"}));
  // Refused for a missing part, a prefix, a leading zero, a letter, an empty pre-release and no
  // text at all.
  for (auto bad : {"1.2", "v1.2.0", "01.2.0", "1.2.x", "1.2.0-", ""}) {
    EXPECT_EQ(app::parse_semver(bad), std::nullopt) << bad;
  }
}

TEST(AssetTable, HoldsTheStarterPageAndDecodesIt) {
  const auto& table = webshell::builtin_assets();
  const auto* index = webshell::find_asset(table, "/index.html");
  ASSERT_NE(index, nullptr);
  auto html = webshell::decode_asset(*index);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<title>Kinbolt</title>"), std::string::npos);
  EXPECT_FALSE(table.script_hashes.empty());
  for (auto h : table.script_hashes) {
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
    // A SHA-256 digest takes 44 base64 characters; the opening quote with "sha256-" adds 8 and the
    // closing quote 1.
    EXPECT_EQ(h.size(), 53u);
  }
  // 17 is the length of the text without its terminator. Bad data must give no value instead of
  // partial output.
  webshell::Asset corrupt{"/x", reinterpret_cast<const unsigned char*>("not brotli at all"), 17};
  EXPECT_EQ(webshell::decode_asset(corrupt), std::nullopt);
}
