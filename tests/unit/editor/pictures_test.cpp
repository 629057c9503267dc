/*
 * Checks how picture files become upright RGBA frames, and which text a refusal gives. Fixtures
 * cover the real formats, while small files built here declare sizes too large to store. The order
 * of checks inside pictures::read is part of what is tested: the declared size is judged before
 * pixels are decoded, so an oversized file is called too big and not damaged. The last tests take
 * the helpers for names, density and orientation on their own.
 */
#include "editor/pictures.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "capture/png.hpp"
#include "editor/picture_header.hpp"
#include "test_support.hpp"

namespace {

const std::filesystem::path FIXTURES = std::filesystem::path(KINBOLT_FIXTURES_DIR) / "pictures";

// Rows are packed with no padding, so pixel (3, 1) of a picture 4 wide starts at byte (4 + 3) × 4
// = 28. Nothing checks the bounds; x and y must lie inside the frame.
std::array<std::uint8_t, 4> pixel(const capture::Frame& f, std::uint32_t x, std::uint32_t y) {
  std::array<std::uint8_t, 4> p{};
  std::memcpy(p.data(), f.pixels.data() + (std::size_t{y} * f.width + x) * 4, 4);
  return p;
}

// A PNG whose header declares width × height but whose pixel data is cut off.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> tiny(4, 255);
  auto png = png::encode(tiny.data(), tiny.size(), 1, 1, png::Colour::Rgba, 2835);
  // That is 8 bytes of signature and 25 of IHDR: length, type, 13 bytes of data and checksum.
  std::string bytes(png->begin(), png->begin() + 33);  // signature and IHDR only
  for (int i = 0; i < 4; ++i) {
    // Width sits at bytes 16 to 19 and height at 20 to 23, highest byte first: 10000 becomes 00 00
    // 27 10. The checksum still belongs to the 1 × 1 picture, so these files serve for refusals by
    // size, not for decoding.
    bytes[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    bytes[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  return bytes;
}

constexpr std::array<std::uint8_t, 4> RED{255, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> BLUE{0, 0, 255, 255};

}  // namespace

// The text-named fixture proves that the extension is not consulted. Opposite corners are compared
// so that flipped rows or swapped red and blue would show.
TEST(Pictures, OpensEachFormatByContentWithItsPixels) {
  for (const char* name : {"pic.png", "pic.gif", "pic.webp", "pic.tiff", "pic.bmp", "pic-named.txt"}) {
    auto frame = pictures::read(FIXTURES / name);
    ASSERT_TRUE(frame) << name << ": " << frame.error().text();
    EXPECT_EQ(frame->width, 4u) << name;
    EXPECT_EQ(frame->height, 2u) << name;
    EXPECT_EQ(pixel(*frame, 0, 0), RED) << name;
    EXPECT_EQ(pixel(*frame, 3, 1), BLUE) << name;
    EXPECT_EQ(frame->display.scale, 1.0) << name;
    EXPECT_EQ(frame->display.w, 0.0) << name;
  }
}

TEST(Pictures, JpegTurnedOnItsSideOpensUpright) {
  // Stored 32 × 16, red on the left and blue on the right, with EXIF orientation 6.
  auto frame = pictures::read(FIXTURES / "side.jpg");
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(frame->width, 16u);
  EXPECT_EQ(frame->height, 32u);
  // Turning it clockwise brings the stored left side to the top. The points lie well away from the
  // colour border at row 16, and the bounds are loose because JPEG does not keep exact values.
  auto top = pixel(*frame, 8, 4), bottom = pixel(*frame, 8, 27);
  EXPECT_GT(top[0], 200);
  EXPECT_LT(top[2], 60);
  EXPECT_GT(bottom[2], 200);
  EXPECT_LT(bottom[0], 60);
}

TEST(Pictures, RefusalsAndTheirTexts) {
  test_support::TempDir dir;
  // 10000 × 5001 is 50,010,000 pixels, just over the limit; the next file exceeds it by a single
  // pixel in one long row.
  test_support::write_file(dir / "huge.png", png_header_only(10000, 5001));
  test_support::write_file(dir / "wide.png", png_header_only(50'000'001, 1));
  // A GIF whose logical screen is 65535 × 65535.
  test_support::write_file(dir / "bomb.gif", std::string("GIF89a\xff\xff\xff\xff\x00\x00\x00", 13) + "\x3b");
  struct Case {
    std::filesystem::path path;
    std::string text;
  };
  // Not a picture, damaged and too big have separate texts. A folder and a missing file read like
  // an unknown format, and a path without a file name is called "that file".
  const Case cases[] = {
      {FIXTURES / "missing.png",
       "Couldn’t open “missing.png”. Kinbolt opens PNG, JPEG, WebP, GIF, BMP and TIFF pictures."},
      {FIXTURES, "Couldn’t open “pictures”. Kinbolt opens PNG, JPEG, WebP, GIF, BMP and TIFF pictures."},
      {FIXTURES / "empty.png", "Couldn’t open “empty.png”. Kinbolt opens PNG, JPEG, WebP, GIF, BMP and TIFF pictures."},
      {FIXTURES / "text.png", "Couldn’t open “text.png”. Kinbolt opens PNG, JPEG, WebP, GIF, BMP and TIFF pictures."},
      {FIXTURES / "truncated.png", "Couldn’t read “truncated.png”. The file may be damaged."},
      // Refused from the header: decoding these cut-off files would have called them damaged.
      {dir / "huge.png", "“huge.png” is too big to open. The most is 50 megapixels."},
      {dir / "wide.png", "“wide.png” is too big to open. The most is 50 megapixels."},
      {dir / "bomb.gif", "“bomb.gif” is too big to open. The most is 50 megapixels."},
      {"/", "Couldn’t open “that file”. Kinbolt opens PNG, JPEG, WebP, GIF, BMP and TIFF pictures."},
  };
  for (const auto& c : cases) {
    auto frame = pictures::read(c.path);
    ASSERT_FALSE(frame) << c.path;
    EXPECT_EQ(frame.error().text(), c.text) << c.path;
  }
}

TEST(Pictures, ExactlyFiftyMegapixelsOpens) {
  // Exactly 50,000,000 pixels, so the limit itself is allowed.
  const std::uint32_t w = 10000, h = 5000;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0);
  rgba[0] = 255;
  auto png = png::encode(rgba.data(), rgba.size(), w, h, png::Colour::Rgb, 2835, 1);
  ASSERT_TRUE(png);
  rgba = {};
  auto frame = pictures::read_bytes(*png, "big.png");
  ASSERT_TRUE(frame) << frame.error().text();
  // The product is taken in 64 bits, as the width is widened first.
  EXPECT_EQ(std::uint64_t{frame->width} * frame->height, pictures::MAX_PIXELS);
  EXPECT_EQ(frame->pixels[0], 255);
}

TEST(Pictures, NamesAndPictureExtensions) {
  EXPECT_EQ(pictures::name_of("/a/b/Shot 1.PNG"), "Shot 1.PNG");
  EXPECT_EQ(pictures::name_of("/"), "that file");
  // A byte that is not UTF-8 becomes the replacement character U+FFFD, so the name can be put into
  // a message.
  EXPECT_EQ(pictures::name_of(std::string("/a/\xff.png")), "\xEF\xBF\xBD.png");
  for (const char* yes : {"a.png", "a.JPG", "a.jpeg", "a.WebP", "a.gif", "a.bmp", "a.tif", "a.TIFF"})
    EXPECT_TRUE(pictures::named_like(yes)) << yes;
  // The last extension decides, and a bare "png" has none.
  for (const char* no : {"a.txt", "png", "a.png.txt", "a", "a.heic"}) EXPECT_FALSE(pictures::named_like(no)) << no;
}

// 5669 pixels per metre is 1.9996 times 2835, yet the result must be exactly 2. An absent density,
// or one below 72 dpi, gives 1.
TEST(Pictures, DensityScaleFromPixelsPerMetre) {
  EXPECT_EQ(pictures::density_scale(0), 1.0);
  EXPECT_EQ(pictures::density_scale(2835), 1.0);  // 72 dpi
  EXPECT_EQ(pictures::density_scale(5669), 2.0);  // 144 dpi, as our own HiDPI captures are saved
  EXPECT_EQ(pictures::density_scale(1000), 1.0);  // under 72 dpi
}

TEST(PictureHeader, OrientationTurnsAndMirrors) {
  // 3 × 2: a b c / d e f, each pixel's red byte naming it.
  capture::Frame f;
  f.width = 3;
  f.height = 2;
  for (std::uint8_t v : {'a', 'b', 'c', 'd', 'e', 'f'}) f.pixels.insert(f.pixels.end(), {v, 0, 0, 255});
  auto text = [](const capture::Frame& g) {
    std::string s;
    for (std::size_t i = 0; i < g.pixels.size(); i += 4) s += static_cast<char>(g.pixels[i]);
    return std::to_string(g.width) + "x" + std::to_string(g.height) + ":" + s;
  };
  // Values 1 to 4 keep 3 × 2; 5 to 8 swap the sides. For 6, a clockwise quarter turn, the left
  // column read upwards (d, a) becomes the top row.
  const std::pair<int, std::string> cases[] = {
      {1, "3x2:abcdef"}, {2, "3x2:cbafed"}, {3, "3x2:fedcba"}, {4, "3x2:defabc"},
      {5, "2x3:adbecf"}, {6, "2x3:daebfc"}, {7, "2x3:fcebda"}, {8, "2x3:cfbead"},
  };
  for (const auto& [orientation, want] : cases)
    EXPECT_EQ(text(pictures::apply_orientation(f, orientation)), want) << orientation;
}
