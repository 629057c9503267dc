/*
 * Checks request signing from the bottom up: first the HMAC against known vectors and OpenSSL,
 * then percent encoding and query order, then whole signed requests. request builds a sample that
 * later tests vary, and AT fixes the clock because the time is part of what gets signed. The last
 * test signs a table of requests both here and with the aws4 package and compares the results.
 * Headers are read by index, so the tests also pin their order, with Authorization first.
 */
#include "upload/sigv4.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "s3_support.hpp"
#include "test_support.hpp"
#include "upload/client.hpp"
#include "upload/endpoint.hpp"

namespace {

using namespace upload::sigv4;
using namespace std::chrono;

std::vector<std::uint8_t> repeat(std::uint8_t b, std::size_t n) { return std::vector<std::uint8_t>(n, b); }

std::string hmac_hex(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return hex(hmac(key, data));
}

// 2025-01-02 03:04:05 UTC
const system_clock::time_point AT = sys_days{year{2025} / 1 / 2} + hours{3} + minutes{4} + seconds{5};

TEST(Hmac, Rfc4231Vectors) {
  std::vector<std::uint8_t> key4;
  // Gives the 25 key bytes 0x01 to 0x19.
  for (std::uint8_t i = 1; i <= 25; ++i) key4.push_back(i);
  EXPECT_EQ(hmac_hex(repeat(0x0b, 20), bytes_of("Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmac_hex(bytes_of("Jefe"), bytes_of("what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmac_hex(repeat(0xaa, 20), repeat(0xdd, 50)),
            "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe");
  EXPECT_EQ(hmac_hex(key4, repeat(0xcd, 50)), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b");
  // The published vector is cut to 128 bits, so only the first 32 hex digits, 16 bytes, are
  // compared.
  EXPECT_EQ(hmac_hex(repeat(0x0c, 20), bytes_of("Test With Truncation")).substr(0, 32),
            "a3b6167473100ee06e0c796c2955552b");
  // Keys longer than the 64-byte block are hashed first.
  EXPECT_EQ(hmac_hex(repeat(0xaa, 131), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(hmac_hex(repeat(0xaa, 131),
                     bytes_of("This is a test using a larger than block-size key and a larger than block-size data. "
                              "The key needs to be hashed before being used by the HMAC algorithm.")),
            "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2");
}

TEST(Hmac, AgreesWithOpenSslAroundTheBlockSize) {
  // SHA-256 works in 64-byte blocks: a key of up to 64 bytes is padded with zeros, a longer one is
  // hashed first. 63, 64 and 65 sit on both sides of that switch, and 0 covers the empty key.
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 68u, 200u}) {
    std::vector<std::uint8_t> key(n);
    // Varied bytes reveal a key that is cut or shifted, which a repeated byte could hide. The cast
    // wraps at 256: i = 37 gives 260, stored as 4.
    for (std::size_t i = 0; i < n; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    unsigned char out[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>("msg"), 3, out,
         &len);
    EXPECT_EQ(hmac_hex(key, bytes_of("msg")), hex(std::span<const std::uint8_t>(out, len))) << "key of " << n;
  }
}

TEST(Sigv4, EncodeSegmentAndCanonicalQuery) {
  EXPECT_EQ(encode_segment("AZaz09-._~"), "AZaz09-._~");
  // A slash inside a segment is encoded too, so a path has to be split at its slashes before this
  // call. The percent sign is also encoded, which means text that already looks encoded is taken
  // literally: "%2F" becomes "%252F".
  EXPECT_EQ(encode_segment("a b/c+d=e%f"), "a%20b%2Fc%2Bd%3De%25f");
  // Encoding goes byte by byte over the UTF-8 form, so one accented letter gives two escapes.
  EXPECT_EQ(encode_segment("\xC3\xA9"), "%C3%A9");
  // Some URL encoders leave these characters alone, but the signature needs them escaped.
  EXPECT_EQ(encode_segment("!*'()"), "%21%2A%27%28%29");

  EXPECT_EQ(canonical_query({}), "");
  // A parameter without a value keeps its equals sign, as the canonical form requires.
  EXPECT_EQ(canonical_query({{"uploads", ""}}), "uploads=");
  // The caller's order must not matter: this line and the next pass the same pair both ways round
  // and expect one result.
  EXPECT_EQ(canonical_query({{"uploadId", "x"}, {"partNumber", "3"}}), "partNumber=3&uploadId=x");
  EXPECT_EQ(canonical_query({{"partNumber", "3"}, {"uploadId", "x"}}), "partNumber=3&uploadId=x");
  EXPECT_EQ(canonical_query({{"uploadId", "a/b+c=d"}}), "uploadId=a%2Fb%2Bc%3Dd");
  // 'B' is 0x42 and 'a' is 0x61, so "B=2" comes first. The two "a" entries both stay and are
  // ordered by their values.
  EXPECT_EQ(canonical_query({{"b", "1"}, {"B", "2"}, {"a", "2"}, {"a", "1"}}), "B=2&a=1&a=2&b=1")
      << "byte order: upper case first; equal names by value";
}

// The body is held as a span, not copied, so the caller's bytes must outlive the call to sign. The
// strings are moved in and belong to the request.
SigningRequest request(std::string method, std::string key, std::vector<std::pair<std::string, std::string>> query = {},
                       std::span<const std::uint8_t> body = {}) {
  SigningRequest r;
  r.method = std::move(method);
  r.key = std::move(key);
  r.bucket = "shots";
  r.host = "s3.us-east-1.amazonaws.com";
  r.region = "us-east-1";
  r.content_type = "image/png";
  r.query = std::move(query);
  r.body = body;
  r.access_key = "AKIDEXAMPLE1";
  r.secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  return r;
}

TEST(Sigv4, AddressAndHeaders) {
  const auto s = sign(request("PUT", "2025/01/name.png"), AT);
  EXPECT_EQ(s.url, "https://s3.us-east-1.amazonaws.com/shots/2025/01/name.png");
  // Fatal, because the lines below index the headers up to 3.
  ASSERT_EQ(s.headers.size(), 4u);
  EXPECT_EQ(s.headers[0].first, "Authorization");
  EXPECT_TRUE(
      s.headers[0].second.starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE1/20250102/us-east-1/s3/aws4_request, "
                                      "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, Signature="))
      << s.headers[0].second;
  EXPECT_EQ(s.headers[1], (std::pair<std::string, std::string>{"x-amz-date", "20250102T030405Z"}));
  // The sample has no body, so this is the SHA-256 of zero bytes.
  EXPECT_EQ(s.headers[2],
            (std::pair<std::string, std::string>{"x-amz-content-sha256",
                                                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
  EXPECT_EQ(s.headers[3], (std::pair<std::string, std::string>{"Content-Type", "image/png"}));

  EXPECT_EQ(sign(request("PUT", "a b/\xC3\xA9"), AT).url, "https://s3.us-east-1.amazonaws.com/shots/a%20b/%C3%A9");
  // Object keys are not file paths: leading, doubled and trailing slashes belong to the name. The
  // separator after the bucket is added to the key's own slash, which gives "shots//a//b/".
  // Tidying them would address another object.
  EXPECT_EQ(sign(request("PUT", "/a//b/"), AT).url, "https://s3.us-east-1.amazonaws.com/shots//a//b/");
  EXPECT_EQ(sign(request("POST", "v.mp4", {{"uploads", ""}}), AT).url,
            "https://s3.us-east-1.amazonaws.com/shots/v.mp4?uploads=");
  // The URL carries the sorted and encoded query, not the order the caller gave, so what is sent
  // matches what was signed.
  EXPECT_EQ(sign(request("PUT", "v.mp4", {{"uploadId", "a/b+c="}, {"partNumber", "3"}}), AT).url,
            "https://s3.us-east-1.amazonaws.com/shots/v.mp4?partNumber=3&uploadId=a%2Fb%2Bc%3D");
}

TEST(Sigv4, SameSecondSameSignatureNextSecondNot) {
  const auto a = sign(request("DELETE", "k.png"), AT);
  // The timestamp has whole seconds, so 05.999 still reads 030405 and signs the same. One full
  // second moves it to 030406 and changes the signature.
  const auto b = sign(request("DELETE", "k.png"), AT + milliseconds(999));
  const auto c = sign(request("DELETE", "k.png"), AT + seconds(1));
  EXPECT_EQ(a.headers, b.headers);
  EXPECT_NE(a.headers[0].second, c.headers[0].second);
  EXPECT_EQ(c.headers[1].second, "20250102T030406Z");
}

TEST(Sigv4, EndpointRule) {
  settings::StorageConfig g;
  // The blanks around the account must be gone from the host name, as the check on its start
  // shows.
  g.account_id = " 0123abcd ";
  g.provider = settings::Provider::R2;
  const auto r2 = upload::endpoint_for(g);
  EXPECT_EQ(r2.region, "auto");
  EXPECT_TRUE(r2.host.starts_with("0123abcd.r2.")) << r2.host;
  g.provider = settings::Provider::S3;
  // For S3 and B2 this field holds the region, while for R2 it holds the account that starts the
  // host name.
  g.account_id = "eu-central-1";
  const auto s3 = upload::endpoint_for(g);
  EXPECT_EQ(s3.region, "eu-central-1");
  EXPECT_TRUE(s3.host.starts_with("s3.eu-central-1.")) << s3.host;
  g.provider = settings::Provider::B2;
  g.account_id = "us-west-004";
  EXPECT_EQ(upload::endpoint_for(g).region, "us-west-004");

  // An R2 group's scope reads "auto" whatever its account.
  g.provider = settings::Provider::R2;
  g.account_id = "abc";
  g.bucket = "shots";
  g.access_key = "AKIDEXAMPLE1";
  // Goes through signing_request, so this covers the path from stored settings to the credential
  // scope and not just endpoint_for.
  const auto s = sign(upload::signing_request(g, "secret", "PUT", "k", {}), AT);
  EXPECT_NE(s.headers[0].second.find("/20250102/auto/s3/aws4_request,"), std::string::npos) << s.headers[0].second;
}

// The same requests signed by the aws4 package must carry the same Authorization value.
TEST(Sigv4, AgreesWithAws4) {
  REQUIRE_NODE_PACKAGES();
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0, 1, 2, 3, 255};
  const std::string long_secret(70, 'S');  // "AWS4" + secret is longer than a block
  struct Row {
    std::string method, key, region, secret;
    std::vector<std::pair<std::string, std::string>> query;
    // A view of png or of nothing, so png must stay alive as long as the rows.
    std::span<const std::uint8_t> body;
  };
  // The rows join awkward keys with different regions, secrets and queries. "a%2Fb.png" holds a
  // literal percent sign, so both signers must send "a%252Fb.png". The slash-heavy key must stay
  // as it is, and the two uploadId and partNumber rows give their parameters in opposite orders.
  const std::vector<Row> rows = {
      {"PUT", "2025/01/name.png", "us-east-1", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", {}, png},
      {"PUT", "a%2Fb.png", "auto", "s", {}, png},
      {"PUT", "plus+equals=.png", "eu-central-1", "s", {}, {}},
      {"PUT", "caf\xC3\xA9 au lait.png", "us-east-1", long_secret, {}, png},
      {"DELETE", "/lead//double/trail/", "us-west-004", "s", {}, {}},
      {"PUT", "tilde~and!*'().png", "us-east-1", "s", {}, png},
      {"POST", "rec.mp4", "us-east-1", "s", {{"uploads", ""}}, {}},
      {"PUT", "rec.mp4", "us-east-1", "s", {{"uploadId", "x/y+z=="}, {"partNumber", "3"}}, png},
      {"PUT", "rec.mp4", "us-east-1", "s", {{"partNumber", "12"}, {"uploadId", "2~abc"}}, png},
      {"POST", "rec.mp4", "auto", long_secret, {{"uploadId", "x/y+z=="}}, png},
  };
  nlohmann::json input = nlohmann::json::array();
  // Kept in row order, so the index links each value to its row and to the answer from the script.
  std::vector<std::string> ours;
  for (const auto& row : rows) {
    auto r = request(row.method, row.key, row.query, row.body);
    r.region = row.region;
    r.secret = row.secret;
    const auto s = sign(r, AT);
    ours.push_back(s.headers[0].second);
    nlohmann::json q = nlohmann::json::array();
    // Pairs in an array keep the given order, so the script receives the query unsorted and has to
    // order it itself.
    for (const auto& [n, v] : row.query) q.push_back({n, v});
    // The body travels as hex because bytes such as 0x89 and 255 are not valid UTF-8 and cannot
    // stand in a JSON string. The amz_date text is the same moment as AT, since both sides must
    // sign the same second.
    input.push_back({{"method", r.method},
                     {"bucket", r.bucket},
                     {"key", r.key},
                     {"host", r.host},
                     {"region", r.region},
                     {"content_type", r.content_type},
                     {"query", q},
                     {"body_hex", hex(row.body)},
                     {"access_key", r.access_key},
                     {"secret", r.secret},
                     {"amz_date", "20250102T030405Z"}});
  }
  test_support::TempDir dir;
  test_support::write_file(dir / "requests.json", input.dump());
  auto run = test_support::run_program(
      {"/usr/bin/node", s3_support::support_dir() + "/sign_check.js", (dir / "requests.json").string()}, {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto theirs = nlohmann::json::parse(run.out);
  // A short answer must stop the test here, before the loop reads past its end.
  ASSERT_EQ(theirs.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(ours[i], theirs[i].get<std::string>()) << "key " << rows[i].key;
}

}  // namespace
