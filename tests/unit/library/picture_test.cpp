/*
 * Checks how captures are decoded, measured, shrunk and cached as thumbnails. Small builders make
 * pixels, PNG bytes and damaged files in a temporary folder, and the decoded size or pixels are
 * compared with what went in. Recordings have no real video here: a reader passed to
 * history::thumbnail supplies their poster. The cache tests set modification times after each
 * write, because the order of eviction depends on them.
 */
#include "library/picture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/time.h>

#include "capture/output.hpp"
#include "library/thumbnails.hpp"
#include "platform/giflib/gif_stream.hpp"
#include "test_support.hpp"
#include "util/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Fills the colour bytes with a repeating pattern and every fourth byte with 255, so the picture
// is opaque. The first pixel is 0, 7, 14, 255 and the second 28, 35, 42, 255, so swapped channels
// or shifted pixels show up in a comparison.
capture::Frame picture(std::uint32_t w, std::uint32_t h, double scale = 1.0) {
  capture::Frame f;
  f.width = w;
  f.height = h;
  f.display.scale = scale;
  f.pixels.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * 7);
  return f;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  test_support::write_file(path, std::string(bytes.begin(), bytes.end()));
}

void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, double scale) {
  write_bytes(path, capture::to_png(picture(w, h, scale)).value());
}

// Writes the most significant byte first, as PNG does: 10000 is 0x2710 and becomes 00 00 27 10.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG that is nothing but its signature and header: decoding it would fail for want of data.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  // The explicit length keeps the zero bytes, which would otherwise end the string early.
  std::string ihdr = "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5);
  // A PNG checksum covers the chunk type and its data but not the length field, so the length is
  // added only afterwards.
  auto crc = libdeflate_crc32(0, ihdr.data(), ihdr.size());
  // The length 13 is two four-byte edges plus five more bytes; the four letters of the type are
  // not counted.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc);
}

// The descriptor stays owned by fd, which closes it on return, after decoding has ended.
std::expected<history::Decoded, std::string> decode_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return history::decode_bounded(fd.get());
}

TEST(BoundedDecoding, PixelCapIsCheckedOnTheHeaderBeforeAnyDecoding) {
  TempDir dir;
  // 10000 × 5001 is 50,010,000 pixels and 10000 × 5000 is exactly 50,000,000, so the two files lie
  // on either side of the cap.
  test_support::write_file(dir / "huge.png", png_header_only(10000, 5001));
  test_support::write_file(dir / "limit.png", png_header_only(10000, 5000));
  EXPECT_EQ(decode_file(dir / "huge.png").error(), "That picture is too large to open in Kinbolt (10000 by 5001).");
  // At the cap the header passes and the decoder then meets the missing data.
  auto at_cap = decode_file(dir / "limit.png");
  ASSERT_FALSE(at_cap);
  EXPECT_TRUE(at_cap.error().starts_with("could not read that capture: ")) << at_cap.error();
}

TEST(BoundedDecoding, ChoosesTheDecoderByContentAndRefusesOtherBytes) {
  TempDir dir;
  auto frame = picture(30, 20);
  write_bytes(dir / "jpeg-named.png", output::encode(frame, output::Format::Jpeg, 95).value());
  write_bytes(dir / "real.png", capture::to_png(frame).value());
  test_support::write_file(dir / "text.png", "just some words, not a picture");

  auto jpeg = decode_file(dir / "jpeg-named.png");
  ASSERT_TRUE(jpeg) << jpeg.error();
  // JPEG is lossy, so only the size can be compared; the PNG below must return the exact pixels.
  EXPECT_EQ(std::pair(jpeg->width, jpeg->height), std::pair(30u, 20u));
  auto png = decode_file(dir / "real.png");
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->rgba, frame.pixels);
  auto text = decode_file(dir / "text.png");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("could not read that capture: ")) << text.error();
  // The size reader goes by the extension: a JPEG under a .png name has no PNG header.
  EXPECT_FALSE(history::header_dimensions(dir / "jpeg-named.png"));
  EXPECT_EQ(history::header_dimensions(dir / "real.png")->width, 30u);
}

TEST(BoundedDecoding, GifFirstFrame) {
  TempDir dir;
  // A 2 × 1 GIF: a red and a transparent pixel.
  const unsigned char gif[] = {'G',  'I', 'F', '8',  '9',  'a', 2, 0, 1, 0, 0x80, 0, 0,    255,  0, 0,
                               0,    0,   0,   0x21, 0xF9, 4,   1, 0, 0, 1, 0,  // graphic control: index 1 transparent
                               0x2C, 0,   0,   0,    0,    2,   0, 1, 0, 0, 2,    2, 0x44, 0x0A, 0, 0x3B};
  // The array holds zero bytes and has no terminator, so its length must come from sizeof.
  test_support::write_file(dir / "a.gif", std::string(reinterpret_cast<const char*>(gif), sizeof gif));
  auto decoded = decode_file(dir / "a.gif");
  ASSERT_TRUE(decoded) << decoded.error();
  // The opaque pixel keeps its colour with alpha 255; the transparent one comes back as four zero
  // bytes.
  EXPECT_EQ(decoded->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 0, 0}));
  EXPECT_EQ(history::header_dimensions(dir / "a.gif")->width, 2u);
}

// The decoder asks for whole blocks; a GIF of some size has blocks that cross the 8 KiB reads.
TEST(BoundedDecoding, GifLargerThanTheReadBuffer) {
  TempDir dir;
  // 160 × 120 gives 19,200 indices, enough for noise to outgrow two read buffers once encoded.
  constexpr std::uint16_t W = 160, H = 120;
  platform::giflib::Frame frame;
  frame.width = W;
  frame.height = H;
  // Entry i is (i, 255 - i, 7), so no two indices share a colour and one wrong index changes the
  // result.
  for (int i = 0; i < 256; ++i) frame.palette.insert(frame.palette.end(), {std::uint8_t(i), std::uint8_t(255 - i), 7});
  // A fixed seed makes the same noise on every run. Noise compresses badly, which keeps the file
  // large; the unsigned multiplication wraps by definition.
  std::uint32_t noise = 12345;
  for (int i = 0; i < W * H; ++i)
    frame.indices.push_back(static_cast<std::uint8_t>((noise = noise * 1103515245 + 12345) >> 16));
  std::vector<std::uint8_t> expected;
  // The expected pixels must be built here, before the frame is moved into the stream and its
  // indices are gone.
  for (auto index : frame.indices) expected.insert(expected.end(), {index, std::uint8_t(255 - index), 7, 255});
  std::vector<std::uint8_t> bytes;
  auto stream = platform::giflib::Stream::start(
      [&](std::span<const std::uint8_t> b) -> std::expected<void, std::string> {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return {};
      },
      W, H);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->frame(std::move(frame)));
  // The bytes are a whole GIF only after finish, so they are measured and written to disk after
  // it.
  ASSERT_TRUE(stream->finish());
  // Guards the test itself: with a smaller file no block would need to cross a read boundary and
  // the comparison would prove little.
  ASSERT_GT(bytes.size(), 2 * history::READ_CHUNK);
  write_bytes(dir / "noise.gif", bytes);
  auto decoded = decode_file(dir / "noise.gif");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->rgba, expected);
}

TEST(Density, PixelsPerMetreGiveTheScaleToTheNearestQuarter) {
  TempDir dir;
  struct Case {
    double dpi;
    double scale;
  };
  // The scale is the density over 72, to the nearest quarter: 96 / 72 is 1.33 and gives 1.25. 300
  // / 72 is about 4.17, yet the expected answer is 1.0, not 4.25.
  for (auto c : {Case{72, 1.0}, Case{144, 2.0}, Case{96, 1.25}, Case{300, 1.0}}) {
    auto path = dir / ("d" + std::to_string(int(c.dpi)) + ".png");
    write_png(path, 4, 4, c.dpi / 72.0);
    EXPECT_EQ(history::density_scale(path), c.scale) << c.dpi;
  }
  // A density chunk without the metre as unit.
  auto bytes = capture::to_png(picture(4, 4, 2.0)).value();
  std::string text(bytes.begin(), bytes.end());
  auto at = text.find("pHYs");
  ASSERT_NE(at, std::string::npos);
  // After the four letters of the type come two four-byte densities and then the unit byte, hence
  // 4 + 8. The picture was written at scale 2.0, so a reader that ignored the unit would answer
  // 2.0.
  text[at + 4 + 8] = 0;
  test_support::write_file(dir / "nounit.png", text);
  EXPECT_EQ(history::density_scale(dir / "nounit.png"), 1.0);
}

TEST(Fit, NeverEnlargesAndKeepsAnEdgeOfAtLeastOnePixel) {
  auto small = history::fit(picture(300, 200), 320).value();
  EXPECT_EQ(std::pair(small.width, small.height), std::pair(300u, 200u));
  // Shrinking 10000 to 320 is a factor of 0.032, which would leave a width of 0; it is held at 1.
  auto tall = history::fit(picture(1, 10000), 320).value();
  EXPECT_EQ(std::pair(tall.width, tall.height), std::pair(1u, 320u));
  auto short_buffer = picture(100, 1000);
  // 100 × 1000 pixels need 400,000 bytes; with only 10, fit must return an error instead of
  // reading past the end.
  short_buffer.pixels.resize(10);
  EXPECT_EQ(history::fit(short_buffer, 320).error(), "capture was not tightly packed rgba");
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::vector<std::uint8_t>& png) {
  auto d = history::decode_png_bytes(png).value();
  return {d.width, d.height};
}

// The size is captured by value because the returned reader outlives this call. The check on the
// edge runs only when a thumbnail really asks for a poster.
history::PosterReader poster_of(std::uint32_t w, std::uint32_t h) {
  return [w, h](const fs::path&, std::uint32_t edge) -> std::expected<capture::Frame, std::string> {
    EXPECT_EQ(edge, history::POSTER_EDGE);
    return picture(w, h);
  };
}

TEST(Thumbnails, KeepTheDensityOfTheCaptureAndNeverShrinkAPosterFurther) {
  TempDir dir;
  auto root = fs::canonical(dir.path());
  write_png(root / "retina.png", 2880, 1800, 2.0);
  write_png(root / "plain.png", 2880, 1800, 1.0);
  write_bytes(root / "photo.jpg", output::encode(picture(2880, 1800), output::Format::Jpeg, 80).value());
  test_support::write_file(root / "clip.mp4", "not read: the poster reader stands in");
  history::Thumbnails cache;
  auto thumb = [&](const char* name) {
    return png_size(history::thumbnail(cache, root, (root / name).string(), poster_of(640, 360)).value());
  };
  // At density 2 the long edge may have 640 pixels, which is 320 points; the same picture at
  // density 1 stops at 320 pixels.
  EXPECT_EQ(thumb("retina.png"), std::pair(640u, 400u));
  EXPECT_EQ(thumb("plain.png"), std::pair(320u, 200u));
  EXPECT_EQ(thumb("photo.jpg"), std::pair(320u, 200u));
  // The poster arrives with a long edge of 640 and must keep it, though a plain picture of that
  // size would be cut to 320.
  EXPECT_EQ(thumb("clip.mp4"), std::pair(640u, 360u));
  EXPECT_EQ(png_size(history::preview(root, (root / "retina.png").string()).value()), std::pair(1280u, 800u));
  EXPECT_EQ(history::preview(root, (root / "clip.mp4").string()).error(), "a recording is previewed in the player");
  // The added "x" names a file that does not exist. Only the first 16 characters are compared,
  // which is the message up to its colon; the rest is the system's reason.
  EXPECT_EQ(history::decode_for_open(root, (root / "clip.mp4").string() + "x").error().substr(0, 16),
            "no such capture:");
}

TEST(Thumbnails, CacheHoldsAtMost120AndDropsTheOldestCaptureFirst) {
  TempDir dir;
  auto root = fs::canonical(dir.path());
  history::Thumbnails cache;
  auto poster = poster_of(1, 1);
  // Writes 121 files, p0 to p120, but asks for only the first 120 thumbnails, so the cache is
  // exactly full when the loop ends.
  for (int i = 0; i <= 120; ++i) {
    auto path = root / ("p" + std::to_string(i) + ".png");
    write_png(path, 2, 2, 1.0);
    // One second apart, so p0 is plainly the oldest and p120 the newest.
    timeval times[2] = {{1'000'000 + i, 0}, {1'000'000 + i, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    if (i < 120) {
      ASSERT_TRUE(history::thumbnail(cache, root, path.string(), poster));
    }
  }
  // p0 is the oldest capture even when it was the last one asked for.
  ASSERT_TRUE(history::thumbnail(cache, root, (root / "p0.png").string(), poster));
  // This is the 121st capture and forces one out. A cache that dropped the least recently used
  // entry would lose p1, as p0 was asked for just before.
  ASSERT_TRUE(history::thumbnail(cache, root, (root / "p120.png").string(), poster));
  EXPECT_EQ(cache.cached.size(), 120u);
  EXPECT_FALSE(cache.cached.contains((root / "p0.png").string()));
  EXPECT_TRUE(cache.cached.contains((root / "p1.png").string()));

  // A capture edited in place (another modification second) gets a new thumbnail.
  write_png(root / "p5.png", 4, 3, 1.0);
  EXPECT_EQ(png_size(history::thumbnail(cache, root, (root / "p5.png").string(), poster).value()), std::pair(4u, 3u));
}

}  // namespace
