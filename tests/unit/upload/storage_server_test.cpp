// The storage client against the S3 test server (s3rver over TLS, which checks every signature)
// and the fault proxy in front of it.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "s3_support.hpp"
#include "test_support.hpp"
#include "upload/client.hpp"
#include "upload/test_picture.hpp"

namespace {

using s3_support::FaultProxy;
using s3_support::test_group;
using s3_support::test_secret;
using upload::UploadError;
using upload::UploadErrorKind;

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Each byte is the
// low 8 bits of one generator output.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937 gen(12345);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Whether the object is there, as the aws CLI sees it; none when the CLI failed for another reason.
std::optional<bool> object_exists(const std::string& key) {
  const auto r = s3_support::aws_s3api({"head-object", "--bucket", test_group().bucket, "--key", key});
  if (r.exit_code == 0) return true;
  // A non-zero exit alone does not prove absence, since wrong credentials or a dead server also
  // end that way. The 404 in the error text does. Other failures are reported and give nullopt,
  // which equals neither true nor false in a caller's comparison.
  if (r.err.find("(404)") != std::string::npos) return false;
  ADD_FAILURE() << "aws s3api head-object: " << r.err;
  return std::nullopt;
}

// Runs the connection check twice through one proxy: first with a clean delete, then with the
// delete refused.
TEST(StorageServer, ConnectionTestUploadsThenDeletes) {
  REQUIRE_S3_SERVERS();
  FaultProxy proxy;
  auto group = test_group();
  // The blanks must be trimmed and the final slash must not be doubled, as the expected link
  // further down shows.
  group.public_base_url = " https://cdn.example.com/shots/ ";
  const auto check = upload::check_access(group, test_secret());
  ASSERT_TRUE(check.has_value()) << check.error().display();
  EXPECT_EQ(check->warning, std::nullopt);
  const auto& key = check->result.key;
  // The prefix has 24 characters, the random part 32 and ".png" 4, so a key is 60 long. This is
  // fatal because the substr below relies on that length.
  ASSERT_EQ(key.size(), std::string("kinbolt-connection-test/").size() + 32 + 4);
  EXPECT_TRUE(key.starts_with("kinbolt-connection-test/")) << key;
  EXPECT_TRUE(key.ends_with(".png"));
  // Skips the 24 characters of the prefix and looks for anything but lower-case hex digits in the
  // next 32.
  EXPECT_EQ(key.substr(24, 32).find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_EQ(check->result.link, "https://cdn.example.com/shots/" + key);
  // Comparing the whole map shows one upload, one delete and no other method. The extra
  // parentheses keep the macro from splitting its arguments at the commas in the type.
  EXPECT_EQ((proxy.counts()), (std::map<std::string, int>{{"DELETE", 1}, {"PUT", 1}}));
  // Asks the server directly, so the delete is confirmed by its effect and not just by the request
  // count.
  EXPECT_EQ(object_exists(key), false) << "deleted again";

  // With the delete refused the picture stays, and the test passes with a warning.
  proxy.add_rules(R"([{"method": "DELETE", "status": 403, "body": "<Error><Code>AccessDenied</Code></Error>"}])");
  const auto kept = upload::check_access(group, test_secret());
  ASSERT_TRUE(kept.has_value()) << kept.error().display();
  // A failed delete does not turn the check into an error, because the upload has already shown
  // that the access works. The provider's answer is passed on as the warning.
  EXPECT_EQ(kept->warning, "upload failed (403): <Error><Code>AccessDenied</Code></Error>");
  test_support::TempDir dir;
  const auto got = s3_support::aws_s3api(
      {"get-object", "--bucket", group.bucket, "--key", kept->result.key, (dir / "test.png").string()});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  // Encoding one pixel of four zero bytes here must give the same file, byte for byte, as the one
  // the check left in the bucket.
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  const auto png = upload::encode_png(1, 1, zero, 0.0).value();
  EXPECT_EQ(test_support::read_file(dir / "test.png"), std::string(png.begin(), png.end()));
  EXPECT_EQ(kept->result.bytes, png.size());
}

TEST(StorageServer, ConnectionTestWhoseDeleteFindsNothingPasses) {
  REQUIRE_S3_SERVERS();
  FaultProxy proxy;
  // A 404 for the delete means the picture is already gone, which is the wanted end state, so no
  // warning is due.
  proxy.add_rules(R"([{"method": "DELETE", "status": 404, "body": "<Error><Code>NoSuchKey</Code></Error>"}])");
  const auto check = upload::check_access(test_group(), test_secret());
  ASSERT_TRUE(check.has_value()) << check.error().display();
  EXPECT_EQ(check->warning, std::nullopt);
}

TEST(StorageServer, RefusedConnectionTestSendsNoDelete) {
  REQUIRE_S3_SERVERS();
  FaultProxy proxy;
  proxy.add_rules(R"([{"method": "PUT", "status": 403, "body": "<Error><Code>AccessDenied</Code></Error>"}])");
  const auto check = upload::check_access(test_group(), test_secret());
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error(), UploadError::rejected());
  // Nothing was stored, so there is nothing to delete. A DELETE entry in the map would fail this
  // comparison.
  EXPECT_EQ((proxy.counts()), (std::map<std::string, int>{{"PUT", 1}}));
}

// No proxy is used here, so the refusals come from the server itself and not from a scripted rule.
TEST(StorageServer, TheServerRefusesAWrongSecretAndAMissingBucket) {
  REQUIRE_S3_SERVERS();
  const std::vector<std::uint8_t> png = {1, 2, 3};
  // The secret is not sent. The server notices the wrong one because its own signature for the
  // request differs.
  const auto wrong = upload::put_object(test_group(), "not-the-secret", "wrong-secret.png", png);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().display(), "the access key or secret was rejected by the provider");

  auto group = test_group();
  group.bucket = "no-such-bucket";
  const auto missing = upload::put_object(group, test_secret(), "k.png", png);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "bucket or endpoint not found. Check the account ID and bucket name");

  // And with both right it stores the object.
  const auto stored = upload::put_object(test_group(), test_secret(), "server-refusals.png", png);
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  // test_group leaves public_base_url at its default, so there is nothing to build a link from.
  EXPECT_EQ(stored->link, std::nullopt) << "no base, no link";
  EXPECT_EQ(stored->bytes, 3u);
}

TEST(StorageServer, StatusesMapToTheirErrorsAndRedirectsAreNotFollowed) {
  REQUIRE_S3_SERVERS();
  // Longer than the client keeps of an error body. The expected text below is "<html>", 6
  // characters, plus 294 of the x's, so the cut comes at 300.
  const std::string long_page = "<html>" + std::string(5000, 'x') + "</html>";
  // Each row pairs the answer the proxy is told to give with the error the client must make of it.
  // Redirects appear as plain failures with their own status. The 503 row checks that a non-ASCII
  // body comes through as UTF-8.
  const struct {
    std::string rule;
    UploadError expected;
  } cases[] = {
      {R"({"status": 401})", UploadError::rejected()},
      {R"({"status": 403, "body": "<Error><Code>SignatureDoesNotMatch</Code></Error>"})", UploadError::rejected()},
      {R"({"status": 404})", UploadError::not_found()},
      {R"({"status": 301, "body": "moved", "headers": {"location": "https://s3.us-east-1.kinbolt.test/kinbolt-test/elsewhere.png"}})",
       UploadError::failed(301, "moved")},
      {R"({"status": 307, "body": "", "headers": {"location": "/kinbolt-test/elsewhere.png"}})",
       UploadError::failed(307, "")},
      {R"({"status": 500, "body": ")" + long_page + R"("})",
       UploadError::failed(500, "<html>" + std::string(294, 'x'))},
      {R"({"status": 503, "body": "Slow Down \u00e9"})", UploadError::failed(503, "Slow Down \xC3\xA9")},
  };
  const std::vector<std::uint8_t> png = {1, 2, 3, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.substr(0, 80));
    // A new proxy for each case starts with no rules and zero counts, so no case can affect the
    // next.
    FaultProxy proxy;
    proxy.add_rules("[" + c.rule + "]");
    const auto r = upload::put_object(test_group(), test_secret(), "statuses.png", png);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected) << r.error().display();
    // A retry, or a redirect followed through this listener, would raise the count above one.
    EXPECT_EQ((proxy.counts()), (std::map<std::string, int>{{"PUT", 1}})) << "one request, nothing followed";
  }
}

TEST(StorageServer, BadGroupsMakeNoRequest) {
  REQUIRE_S3_SERVERS();
  FaultProxy proxy;
  const std::vector<std::uint8_t> png = {1};
  auto blank_bucket = test_group();
  // Blanks alone count as no bucket, so the error is "not configured" and not a complaint about
  // the name.
  blank_bucket.bucket = "  ";
  EXPECT_EQ(upload::put_object(blank_bucket, test_secret(), "k.png", png).error(), UploadError::not_configured());
  EXPECT_EQ(upload::check_access(blank_bucket, test_secret()).error(), UploadError::not_configured());
  auto bad_region = test_group();
  // The underscores break the region rule, and the caller gets that rule's message as an
  // invalid-settings error.
  bad_region.account_id = "us_east_1";
  EXPECT_EQ(upload::put_object(bad_region, test_secret(), "k.png", png).error(),
            UploadError::invalid("The region is letters, numbers and hyphens, like us-east-1."));
  // An empty map proves that the settings were checked before anything was sent.
  EXPECT_TRUE(proxy.counts().empty());
}

TEST(StorageServer, TransportFailuresAreNetworkErrorsWithoutTheAddress) {
  REQUIRE_S3_SERVERS();
  // Far larger than the 1000 bytes after which the first proxy drops the connection, so the break
  // comes in the middle of the upload.
  const auto payload = random_bytes(200000);
  {
    // The braces end each proxy and variable before the next block begins, so the faults do not
    // mix.
    FaultProxy proxy;
    proxy.add_rules(R"([{"method": "PUT", "drop_after_bytes": 1000}])");
    const auto r = upload::put_object(test_group(), test_secret(), "dropped/k.png", payload);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UploadErrorKind::Network) << r.error().display();
    EXPECT_TRUE(r.error().display().starts_with("network error: "));
    // curl's own messages may contain the host name. This check and the next one make sure that no
    // such name from the request address reaches the user.
    EXPECT_EQ(r.error().display().find("kinbolt.test"), std::string::npos) << r.error().display();
    EXPECT_EQ(r.error().display().find("kinbolt-test"), std::string::npos) << r.error().display();
  }
  {
    FaultProxy proxy;
    // The rule names no method, unlike the others in this file.
    proxy.add_rules(R"([{"stall": true}])");
    // Lives for this block only. It cuts the wait to 800 milliseconds, so the test does not sit
    // through the normal limit.
    s3_support::ScopedEnv short_wait("KINBOLT_TEST_S3_TIMEOUT_MS", "800");
    const auto r = upload::put_object(test_group(), test_secret(), "stalled.png", payload);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UploadErrorKind::Network);
    EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
    EXPECT_EQ(r.error().display().find("kinbolt"), std::string::npos) << r.error().display();
  }
  {
    // A certificate for another name is refused: verification is always on.
    s3_support::ScopedEnv other_domain("KINBOLT_TEST_S3_DOMAIN", "elsewhere.test");
    // This block has no proxy, so the connection goes to the usual test server under a name that
    // its certificate does not cover.
    const auto r = upload::put_object(test_group(), test_secret(), "k.png", payload);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UploadErrorKind::Network) << r.error().display();
    EXPECT_EQ(r.error().display().find("elsewhere"), std::string::npos) << r.error().display();
  }
}

// An object put by us reads back byte for byte with the aws CLI, which signs on its own.
TEST(StorageServer, ObjectsReadBackWithTheAwsCli) {
  REQUIRE_S3_SERVERS();
  const auto payload = random_bytes(300000);
  // The first key holds a literal "%2F" that must not turn into a slash, along with characters
  // that encoders treat differently. The second has an accented letter, blanks and real slashes.
  // Reading both back by the same name shows that the client and the CLI agree on the address.
  const std::string keys[] = {"a%2Fb+c=d ~!*'().png", "caf\xC3\xA9 2025/01/shot 1.png"};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    auto group = test_group();
    group.public_base_url = "https://cdn.example.com";
    const auto r = upload::put_object(group, test_secret(), key, payload);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->key, key);
    EXPECT_EQ(r->bytes, payload.size());
    // The base has no final slash here, so one is added. The key follows as written, without
    // percent encoding.
    EXPECT_EQ(r->link, "https://cdn.example.com/" + key);
    test_support::TempDir dir;
    const auto got =
        s3_support::aws_s3api({"get-object", "--bucket", group.bucket, "--key", key, (dir / "o").string()});
    ASSERT_EQ(got.exit_code, 0) << got.err;
    // Compares the full content, since equal sizes alone would not reveal changed bytes.
    EXPECT_EQ(test_support::read_file(dir / "o"), std::string(payload.begin(), payload.end()));
  }
}

// Everything a process writes while it talks to a provider (the error stream, standard output and
// the log) stays free of the secret and of the signature.
TEST(StorageServer, TheSecretNeverReachesOutputOrLog) {
  REQUIRE_S3_SERVERS();
  test_support::TempDir home;
  // Both variables point into the temporary directory, so the files that the probe writes there
  // can be found and read below.
  const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                  {"XDG_STATE_HOME", (home / "state").string()}};
  const auto g = test_group();
  const std::string wrong = "WrongSecret/with+marks=xyz";
  std::string everything;
  // One run succeeds and one is rejected, so the output of both outcomes is searched.
  for (const auto& secret : {test_secret(), wrong}) {
    // A separate process is used so that its complete output and error stream can be captured.
    const auto r = test_support::run_program({test_support::probe("storage_probe").string(), "check", "s3",
                                              g.account_id, g.bucket, g.access_key, secret, ""},
                                             env);
    // The probe exits with 0 even when the access check fails. Another code means that the probe
    // itself broke.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    everything += r.out + r.err;
  }
  // These positive checks come first because the searches for secrets below would also pass on
  // empty text. They prove that both outcomes were captured.
  EXPECT_NE(everything.find("ok key=kinbolt-connection-test/"), std::string::npos) << everything;
  EXPECT_NE(everything.find("error: the access key or secret was rejected by the provider"), std::string::npos);
  std::string log;
  // Reads whatever files appear under the directory, so the test does not depend on the name or
  // place of the log.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (entry.is_regular_file()) log += test_support::read_file(entry.path());
  }
  EXPECT_NE(log.find("storage probe: "), std::string::npos) << "the probe logged its outcome";
  // The header name and the signature field are searched for as well, since a logged request would
  // expose them even without the secret.
  for (const auto& text : {everything, log}) {
    EXPECT_EQ(text.find(test_secret()), std::string::npos);
    EXPECT_EQ(text.find(wrong), std::string::npos);
    EXPECT_EQ(text.find("Signature="), std::string::npos);
    EXPECT_EQ(text.find("Authorization"), std::string::npos);
  }
}

}  // namespace
