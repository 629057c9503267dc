#include "upload/client.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include <string>
#include <vector>

#include "s3_support.hpp"
#include "upload/test_picture.hpp"

namespace {

using upload::UploadError;

TEST(UploadError, DisplayTexts) {
  EXPECT_EQ(UploadError::not_configured().display(), "no storage configured. Add a bucket in Settings");
  EXPECT_EQ(UploadError::invalid("A bucket name is 3 to 63 letters, numbers, dots and hyphens.").display(),
            "A bucket name is 3 to 63 letters, numbers, dots and hyphens.");
  EXPECT_EQ(UploadError::rejected().display(), "the access key or secret was rejected by the provider");
  EXPECT_EQ(UploadError::not_found().display(), "bucket or endpoint not found. Check the account ID and bucket name");
  EXPECT_EQ(UploadError::failed(500, "<Error/>").display(), "upload failed (500): <Error/>");
  EXPECT_EQ(UploadError::network("Connection refused").display(), "network error: Connection refused");
  EXPECT_EQ(UploadError::cancelled().display(), "the upload was cancelled");
}

TEST(UploadError, BodyStart) {
  EXPECT_EQ(upload::body_start("short"), "short");
  const std::string long_ascii(5000, 'x');
  EXPECT_EQ(upload::body_start(long_ascii), std::string(300, 'x'));
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "\xC3\xA9";
  const auto start = upload::body_start(accents);
  EXPECT_EQ(start.size(), 600u) << "300 characters, not 300 bytes";
  // Each maximal ill-formed part becomes one U+FFFD: a lone continuation byte, a cut three-byte
  // sequence, an over-long form, a surrogate, a byte that never starts anything.
  EXPECT_EQ(upload::body_start("a\x80"
                               "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(upload::body_start("a\xE2\x82"
                               "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(upload::body_start("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(upload::body_start("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(upload::body_start("\xFF\xF0\x9F\x98\x80"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
  // A replacement counts as one character.
  EXPECT_EQ(upload::body_start(std::string(301, '\x80')).size(), 900u);
}

TEST(UploadError, NetworkErrorLeavesOutTheAddress) {
  const std::string url = "https://s3.eu-central-1.amazonaws.com/secret-bucket/2025/01/a.png";
  const struct {
    std::string description, expected;
  } cases[] = {
      {"Could not resolve host: s3.eu-central-1.amazonaws.com", "Could not resolve host"},
      {"Failed to connect to s3.eu-central-1.amazonaws.com port 443 after 3 ms: Connection refused",
       "Failed to connect to port 443 after 3 ms: Connection refused"},
      {"SSL: no alternative certificate subject name matches target host name 's3.eu-central-1.amazonaws.com'",
       "SSL: no alternative certificate subject name matches target host name"},
      {"Operation timed out after 60001 milliseconds with 0 bytes received",
       "Operation timed out after 60001 milliseconds with 0 bytes received"},
      {"error for " + url, "error for"},
      {"no route to /secret-bucket/2025/01/a.png", "no route to"},
  };
  for (const auto& c : cases) {
    const auto e = upload::network_error({c.description, url});
    EXPECT_EQ(e.kind, upload::UploadErrorKind::Network);
    EXPECT_EQ(e.text, c.expected);
    EXPECT_EQ(e.display().find("amazonaws"), std::string::npos);
    EXPECT_EQ(e.display().find("secret-bucket"), std::string::npos);
  }
}

struct Decoded {
  spng_ihdr ihdr{};
  spng_phys phys{};
  std::vector<std::uint8_t> rgba;
};

Decoded decode(const std::vector<std::uint8_t>& png) {
  Decoded d;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  EXPECT_EQ(spng_get_ihdr(ctx, &d.ihdr), 0);
  EXPECT_EQ(spng_get_phys(ctx, &d.phys), 0);
  std::size_t n = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &n), 0);
  d.rgba.resize(n);
  EXPECT_EQ(spng_decode_image(ctx, d.rgba.data(), n, SPNG_FMT_RGBA8, 0), 0);
  spng_ctx_free(ctx);
  return d;
}

TEST(TestPicture, TransparentPixelAndDensity) {
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  auto png = upload::encode_png(1, 1, zero, 0.0);
  ASSERT_TRUE(png.has_value()) << png.error();
  const auto d = decode(*png);
  EXPECT_EQ(d.ihdr.width, 1u);
  EXPECT_EQ(d.ihdr.height, 1u);
  EXPECT_EQ(d.ihdr.bit_depth, 8);
  EXPECT_EQ(d.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  EXPECT_EQ(d.phys.ppu_x, 2835u) << "72 dots per inch";
  EXPECT_EQ(d.phys.unit_specifier, 1);
  EXPECT_EQ(d.rgba, std::vector<std::uint8_t>(4, 0));

  const std::vector<std::uint8_t> opaque = {10, 20, 30, 255, 40, 50, 60, 255};
  auto rgb = upload::encode_png(2, 1, opaque, 2.0);
  ASSERT_TRUE(rgb.has_value());
  const auto o = decode(*rgb);
  EXPECT_EQ(o.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
  EXPECT_EQ(o.phys.ppu_y, 5669u) << "144 dots per inch";
  EXPECT_EQ(o.rgba, opaque);

  EXPECT_FALSE(upload::encode_png(2, 2, zero, 1.0).has_value());
}

}  // namespace
