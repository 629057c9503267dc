/*
 * Pins down which storage settings are accepted and which message a bad one gives. problem looks
 * at the account or region, then the bucket, then the access key, and returns the first complaint
 * or nothing. is_blank and is_complete ask whether fields are filled, not whether their format is
 * right. White space around a value does not count in these checks, and the last test sets out
 * what trimmed takes for white space.
 */
#include "upload/validation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using settings::Provider;
using settings::StorageConfig;

// The messages are repeated here word for word, so a change of wording must be made in both
// places. R2 gets the account text, while S3 and B2 get the region text for the same field.
constexpr const char* ACCOUNT = "The account ID is letters and numbers only.";
constexpr const char* REGION = "The region is letters, numbers and hyphens, like us-east-1.";
constexpr const char* BUCKET = "A bucket name is 3 to 63 letters, numbers, dots and hyphens.";
constexpr const char* KEY = "The access key ID is letters and numbers only.";

// Leaves public_base_url and auto_upload at their defaults, since the format table does not vary
// them.
StorageConfig group(Provider p, std::string account, std::string bucket, std::string key) {
  StorageConfig g;
  g.provider = p;
  g.account_id = std::move(account);
  g.bucket = std::move(bucket);
  g.access_key = std::move(key);
  return g;
}

struct Case {
  Provider provider;
  std::string account, bucket, key;
  const char* expected;  // nullptr: no problem
};

TEST(StorageProblem, EveryRuleAtItsBoundaries) {
  // Valid values for the fields that a row is not testing, so a failure points to a single rule.
  // The key has exactly 8 characters, the shortest length allowed.
  const std::string ok_account = "abc123", ok_bucket = "shots", ok_key = "AKIA1234";
  // Limits are tested from both sides: an account of 64 letters passes and one of 65 fails. Outer
  // blanks are dropped before the check, but an inner blank is an error. Accented letters do not
  // count as letters. In the last two rows several fields are bad, which fixes the order of the
  // rules.
  const Case cases[] = {
      // account or region: 2..64 of letters, digits, hyphen
      {Provider::R2, "ab", ok_bucket, ok_key, nullptr},
      {Provider::R2, "a", ok_bucket, ok_key, ACCOUNT},
      {Provider::S3, "a", ok_bucket, ok_key, REGION},
      {Provider::B2, "", ok_bucket, ok_key, REGION},
      {Provider::R2, std::string(64, 'a'), ok_bucket, ok_key, nullptr},
      {Provider::R2, std::string(65, 'a'), ok_bucket, ok_key, ACCOUNT},
      {Provider::S3, "us-east-1", ok_bucket, ok_key, nullptr},
      {Provider::S3, "us_east_1", ok_bucket, ok_key, REGION},
      {Provider::B2, "us.west", ok_bucket, ok_key, REGION},
      {Provider::R2, "us_east_1", ok_bucket, ok_key, ACCOUNT},
      {Provider::S3, "  us-east-1\t", ok_bucket, ok_key, nullptr},
      {Provider::S3, "us east", ok_bucket, ok_key, REGION},
      {Provider::R2, "caf\xC3\xA9", ok_bucket, ok_key, ACCOUNT},
      // bucket: 3..63 of letters, digits, dot, hyphen, underscore; not starting with dot or hyphen
      {Provider::R2, ok_account, "abc", ok_key, nullptr},
      {Provider::R2, ok_account, "ab", ok_key, BUCKET},
      {Provider::R2, ok_account, std::string(63, 'b'), ok_key, nullptr},
      {Provider::R2, ok_account, std::string(64, 'b'), ok_key, BUCKET},
      {Provider::R2, ok_account, "_shots", ok_key, nullptr},
      {Provider::R2, ok_account, "my_shots", ok_key, nullptr},
      {Provider::R2, ok_account, ".shots", ok_key, BUCKET},
      {Provider::R2, ok_account, "-shots", ok_key, BUCKET},
      {Provider::R2, ok_account, "shots-", ok_key, nullptr},
      {Provider::R2, ok_account, "my..shots", ok_key, nullptr},
      {Provider::R2, ok_account, "MyShots", ok_key, nullptr},
      {Provider::R2, ok_account, "my shots", ok_key, BUCKET},
      {Provider::R2, ok_account, "sh\xC3\xB6ts", ok_key, BUCKET},
      {Provider::R2, ok_account, " shots ", ok_key, nullptr},
      // access key id: 8..128 letters and digits
      {Provider::R2, ok_account, ok_bucket, "AKIA123", KEY},
      {Provider::R2, ok_account, ok_bucket, "AKIA1234", nullptr},
      {Provider::R2, ok_account, ok_bucket, std::string(128, 'K'), nullptr},
      {Provider::R2, ok_account, ok_bucket, std::string(129, 'K'), KEY},
      {Provider::R2, ok_account, ok_bucket, "AKIA-1234", KEY},
      {Provider::R2, ok_account, ok_bucket, "AKIA1234\xC3\xA9", KEY},
      // the first failing rule wins
      {Provider::S3, "x", "-", "k", REGION},
      {Provider::R2, ok_account, "-", "k", BUCKET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("account=" + c.account + " bucket=" + c.bucket + " key=" + c.key);
    const auto p = upload::problem(group(c.provider, c.account, c.bucket, c.key));
    // Handled apart because a std::string must not be built from a null pointer.
    if (c.expected == nullptr) {
      EXPECT_EQ(p, std::nullopt);
    } else {
      EXPECT_EQ(p, std::optional<std::string>(c.expected));
    }
  }
}

TEST(StorageProblem, BlankAndComplete) {
  StorageConfig g;
  EXPECT_TRUE(upload::is_blank(g));
  EXPECT_FALSE(upload::is_complete(g));
  g.provider = Provider::B2;
  EXPECT_TRUE(upload::is_blank(g)) << "the provider does not count";
  g.account_id = " \t";
  // This blank takes three bytes in UTF-8, so a test of single bytes would miss it.
  g.bucket = "\xE3\x80\x80";  // ideographic space
  g.access_key = "\n";
  g.public_base_url = "\xC2\xA0";  // no-break space
  EXPECT_TRUE(upload::is_blank(g)) << "white space only";
  EXPECT_FALSE(upload::is_complete(g));
  // Switching on auto upload is enough to make the settings count as touched, even with the text
  // fields blank.
  g.auto_upload = true;
  EXPECT_FALSE(upload::is_blank(g));
  // Switched off again so that the next result depends on the address alone.
  g.auto_upload = false;
  g.public_base_url = "https://cdn.example.com";
  EXPECT_FALSE(upload::is_blank(g));

  // One letter is too short for each of these fields under the format rules, yet the settings
  // count as complete. Callers need problem as well to know that the values are usable.
  auto full = group(Provider::R2, "a", "b", "c");
  EXPECT_TRUE(upload::is_complete(full));
  full.bucket = "  ";
  EXPECT_FALSE(upload::is_complete(full));
}

TEST(StorageProblem, TrimmedRemovesUnicodeWhiteSpaceOnly) {
  // White space of one, two and three bytes is removed from the ends, while the blank between the
  // letters stays.
  EXPECT_EQ(upload::trimmed("\xE2\x80\x83 a b\xC2\x85\r\n"), "a b");  // em space, NEL
  EXPECT_EQ(upload::trimmed("\xC3\xA9"), "\xC3\xA9");
  // Differs from the em space above only in its last byte, 8B instead of 83, so the whole
  // character must be compared.
  EXPECT_EQ(upload::trimmed("a\xE2\x80\x8B"), "a\xE2\x80\x8B") << "a zero-width space is not white space";
  EXPECT_EQ(upload::trimmed(""), "");
}

}  // namespace
