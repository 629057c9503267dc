#include "capture/frame.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <tuple>

#include "capture/png.hpp"
#include "capture/png_support.hpp"
#include "test_support.hpp"

using capture::Frame;
using capture::Rect;

TEST(RectJson, AcceptsBothFormsAndRefusesWithTheReadersTexts) {
  struct Case {
    const char* json;
    std::optional<Rect> rect;
    const char* error;
  };
  const Case cases[] = {
      {R"({"x": 1, "y": 2.5, "width": 3, "height": 4, "extra": true})", Rect{1, 2.5, 3, 4}, nullptr},
      {R"([1, 2, 3.5, 4])", Rect{1, 2, 3.5, 4}, nullptr},
      {R"([1, 2, 3])", std::nullopt, "invalid length 3, expected struct Rect with 4 elements"},
      {R"([1, 2, 3, 4, 5])", std::nullopt, "invalid length 5, expected struct Rect with 4 elements"},
      {R"([1, "a", 3, 4])", std::nullopt, "invalid type: string \"a\", expected f64"},
      {R"({"x": 1, "y": 2, "width": 3})", std::nullopt, "missing field `height`"},
      {R"({"x": null, "y": 2, "width": 3, "height": 4})", std::nullopt, "invalid type: null, expected f64"},
      {R"("x")", std::nullopt, "invalid type: string \"x\", expected struct Rect"},
      {R"(7)", std::nullopt, "invalid type: integer `7`, expected struct Rect"},
  };
  for (const auto& c : cases) {
    auto r = capture::rect_from_json(nlohmann::json::parse(c.json));
    if (c.rect) {
      ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
      EXPECT_EQ(*r, *c.rect) << c.json;
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
  EXPECT_EQ(capture::rect_to_json(Rect{1, 2, 3, 4}),
            nlohmann::json::parse(R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})"));
}

TEST(CaptureError, Texts) {
  EXPECT_EQ(capture::error_text(capture::PermissionDenied{}), "Screen Recording permission has not been granted");
  EXPECT_EQ(capture::error_text(capture::NoDisplay{7}), "no display with id 7");
  EXPECT_EQ(capture::error_text(capture::PlatformFailure{"boom"}), "the platform capture API failed: boom");
  EXPECT_EQ(capture::error_text(capture::Timeout{}), "the display server did not respond in time");
  EXPECT_TRUE(capture::is_permission_denied(capture::PermissionDenied{}));
  EXPECT_FALSE(capture::is_permission_denied(capture::Timeout{}));
}

namespace {
Frame blank(std::uint32_t w, std::uint32_t h, double scale, double dx = 0, double dy = 0) {
  Frame f;
  f.width = w;
  f.height = h;
  f.display = capture::DisplayInfo{dx, dy, w / scale, h / scale, scale, 1, dx == 0 && dy == 0};
  f.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
  return f;
}
}  // namespace

TEST(Crop, RoundsPointsToPixelsAndClipsToTheFrame) {
  struct Case {
    Frame frame;
    Rect rect;
    std::optional<std::array<std::uint32_t, 4>> want;  // left, top, width, height in the source
  };
  const Case cases[] = {
      // fractional points at scale 2: left = round(20.5) = 21
      {blank(3024, 1964, 2), Rect{10.25, 0, 100, 50}, std::array<std::uint32_t, 4>{21, 0, 200, 100}},
      // 30 points left of the display: clamped at 0, 70 wide
      {blank(400, 300, 1), Rect{-30, 10, 100, 20}, std::array<std::uint32_t, 4>{0, 10, 70, 20}},
      // a display at a negative origin
      {blank(400, 300, 1, -400, 0), Rect{-100, 0, 50, 50}, std::array<std::uint32_t, 4>{300, 0, 50, 50}},
      // past the right and bottom edges
      {blank(400, 300, 1), Rect{380, 290, 100, 100}, std::array<std::uint32_t, 4>{380, 290, 20, 10}},
      // wholly on another display
      {blank(400, 300, 1), Rect{500, 0, 100, 100}, std::nullopt},
      // under one pixel after rounding
      {blank(400, 300, 1), Rect{10, 10, 0.4, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto crop = capture::crop_to_global_rect(c.frame, c.rect);
    ASSERT_EQ(crop.has_value(), c.want.has_value()) << c.rect.x << "," << c.rect.y;
    if (!crop) continue;
    const auto [l, t, w, h] = *c.want;
    ASSERT_EQ(crop->width, w);
    ASSERT_EQ(crop->height, h);
    EXPECT_EQ(crop->display, c.frame.display);
    for (std::uint32_t y = 0; y < h; y += std::max<std::uint32_t>(1, h / 7)) {
      for (std::uint32_t x = 0; x < w; x += std::max<std::uint32_t>(1, w / 7)) {
        const auto* src = c.frame.pixels.data() + ((static_cast<std::size_t>(t) + y) * c.frame.width + l + x) * 4;
        const auto* dst = crop->pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        ASSERT_TRUE(std::equal(src, src + 4, dst)) << x << "," << y;
      }
    }
  }
}

TEST(Png, OpaquePicturesAreRgbAndDecodeToTheSamePixels) {
  test_support::TempDir dir;
  struct Case {
    Frame frame;
    std::uint8_t colour_type;
    std::uint32_t ppm;
  };
  Frame one_translucent = capture_test::pattern(37, 21, 1.0);
  one_translucent.pixels[4 * 100 + 3] = 254;
  std::vector<Case> cases;
  cases.push_back({capture_test::pattern(64, 40, 2.0), 2, 5669});
  cases.push_back({std::move(one_translucent), 6, 2835});
  cases.push_back({capture_test::pattern(5, 3, 0.5, 0), 6, 2835});
  cases.push_back({capture_test::pattern(1, 1, 1.0), 2, 2835});
  for (const auto& c : cases) {
    auto png = capture::to_png(c.frame);
    ASSERT_TRUE(png.has_value()) << png.error();
    const std::string bytes(png->begin(), png->end());
    auto decoded = capture_test::decode_png(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->colour_type, c.colour_type);
    EXPECT_EQ(decoded->width, c.frame.width);
    EXPECT_EQ(decoded->height, c.frame.height);
    EXPECT_EQ(decoded->ppm_x, c.ppm);
    EXPECT_EQ(decoded->ppm_y, c.ppm);
    EXPECT_EQ(decoded->rgba, c.frame.pixels);
    const auto file = dir / "p.png";
    test_support::write_file(file, bytes);
    auto check = test_support::run_program({"/usr/bin/pngcheck", "-v", file.string()}, {});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(fmt::format("{0}x{0} pixels/meter", c.ppm)), std::string::npos) << check.out;
  }
}

TEST(Png, EachChunkIsPackedAsItsContentCallsFor) {
  // Noise packs poorly: a block of literals under its own code, as small as the fast level makes
  // it. A flat pattern packs well: the thorough level. A picture of both halves mixes the two in
  // one stream. A long tail of rare bytes among noise would call for codes longer than deflate
  // allows: the code is kept to its limit. One row wider than a chunk is packed in pieces.
  test_support::TempDir dir;
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  const auto opaque = [](Frame& f) {
    for (std::size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
  };
  auto noise = capture_test::pattern(1200, 900);
  for (auto& byte : noise.pixels) byte = next();
  opaque(noise);
  auto flat = capture_test::pattern(1200, 900);
  auto mixed = flat;
  std::copy(noise.pixels.begin(), noise.pixels.begin() + static_cast<std::ptrdiff_t>(noise.pixels.size() / 2),
            mixed.pixels.begin());
  // One row (the filter leaves it as it is) of noise over 200 byte values. One piece of it, away
  // from the samples that judge the row, holds byte values 200..219 with counts 1, 2, 3, 5, 8, …
  // (with the block's end, counted once, the Fibonacci numbers) and four more values, none over
  // a quarter: a plain Huffman code for it would be 21 bits deep.
  auto tail = capture_test::pattern(400000, 1);
  std::vector<std::uint8_t> rgb(3 * 400000);
  for (auto& byte : rgb) byte = static_cast<std::uint8_t>(next() % 200);
  std::vector<std::uint8_t> piece;
  for (std::uint32_t a = 1, b = 2, v = 200; v < 220; ++v, std::tie(a, b) = std::pair{b, a + b}) {
    piece.insert(piece.end(), a, static_cast<std::uint8_t>(v));
  }
  while (piece.size() < 64 * 1024) piece.push_back(static_cast<std::uint8_t>(piece.size() % 4));
  std::shuffle(piece.begin(), piece.end(), std::mt19937(7));
  std::ranges::copy(piece, rgb.begin() + 3 * 64 * 1024 - 1);  // after the row's filter byte
  for (std::size_t i = 0; i < 400000; ++i) std::copy_n(rgb.begin() + 3 * i, 3, tail.pixels.begin() + 4 * i);
  opaque(tail);

  const auto packed_at = [](const Frame& f, int level) {
    return png::encode(f.pixels.data(), f.pixels.size(), f.width, f.height, png::Colour::Rgb, 2835, level);
  };
  struct Case {
    const char* name;
    const Frame& frame;
    int same_as_level;  // 0: neither level alone
  };
  for (const auto& c :
       {Case{"noise", noise, 0}, Case{"flat", flat, 6}, Case{"mixed", mixed, 0}, Case{"rare bytes", tail, 0}}) {
    auto chosen = packed_at(c.frame, png::AUTO_LEVEL);
    ASSERT_TRUE(chosen.has_value()) << c.name;
    if (c.same_as_level != 0) {
      EXPECT_TRUE(*chosen == *packed_at(c.frame, c.same_as_level)) << c.name;
    } else {
      auto fast = packed_at(c.frame, 1);
      EXPECT_FALSE(*chosen == *fast) << c.name;
      EXPECT_FALSE(*chosen == *packed_at(c.frame, 6)) << c.name;
      EXPECT_LE(chosen->size(), fast->size() * 103 / 100) << c.name;
    }
    const std::string bytes(chosen->begin(), chosen->end());
    auto decoded = capture_test::decode_png(bytes);
    ASSERT_TRUE(decoded.has_value()) << c.name;
    EXPECT_TRUE(decoded->rgba == c.frame.pixels) << c.name;
    const auto file = dir / "chosen.png";
    test_support::write_file(file, bytes);
    auto check = test_support::run_program({"/usr/bin/pngcheck", file.string()}, {});
    EXPECT_EQ(check.exit_code, 0) << c.name << check.out;
  }
}

TEST(Png, EmptyPicturesAreRefused) {
  for (auto [w, h] : {std::pair{0u, 10u}, std::pair{10u, 0u}}) {
    Frame f;
    f.width = w;
    f.height = h;
    EXPECT_FALSE(capture::to_png(f).has_value());
  }
  Frame short_pixels = capture_test::pattern(10, 10);
  short_pixels.pixels.resize(20);
  EXPECT_FALSE(capture::to_png(short_pixels).has_value());
}

TEST(Png, LargePicturesCompressedInStripsDecodeExactly) {
  // Big enough to be compressed in several strips joined into one stream.
  test_support::TempDir dir;
  for (std::uint8_t alpha : {std::uint8_t{255}, std::uint8_t{128}}) {
    auto frame = capture_test::pattern(1500, 1100, 1.0, alpha);
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4 * 97) frame.pixels[i] ^= static_cast<std::uint8_t>(i >> 5);
    auto png = capture::to_png(frame);
    ASSERT_TRUE(png.has_value());
    const std::string bytes(png->begin(), png->end());
    auto decoded = capture_test::decode_png(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->colour_type, alpha == 255 ? 2 : 6);
    EXPECT_TRUE(decoded->rgba == frame.pixels);
    test_support::write_file(dir / "big.png", bytes);
    auto check = test_support::run_program({"/usr/bin/pngcheck", (dir / "big.png").string()}, {});
    EXPECT_EQ(check.exit_code, 0) << check.out;
  }
}

TEST(Png, AnAreaEncodedInPlaceDecodesToTheSourcePixels) {
  // Read where they are in the frame, row by row at the frame's stride: odd offsets, the right and
  // bottom edges, an area reaching past them, fractional points at scale 2, one translucent pixel
  // inside the area (RGBA) or only outside it (RGB), and an area big enough for several strips.
  auto opaque = blank(1500, 1100, 1);
  for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  auto translucent = opaque;
  translucent.pixels[(static_cast<std::size_t>(600) * 1500 + 700) * 4 + 3] = 7;
  auto doubled = opaque;
  doubled.display = capture::DisplayInfo{0, 0, 750, 550, 2, 1, true};
  struct Case {
    const char* name;
    const Frame& frame;
    Rect rect;
    std::uint8_t colour_type;
  };
  const Case cases[] = {
      {"odd offsets", opaque, Rect{333, 17, 101, 77}, 2},
      {"right and bottom edges", opaque, Rect{1499, 1097, 1, 3}, 2},
      {"past the edges", opaque, Rect{1201, 901, 500, 500}, 2},
      {"translucent inside", translucent, Rect{651, 555, 99, 91}, 6},
      {"translucent outside", translucent, Rect{701, 601, 99, 91}, 2},
      {"fractional points", doubled, Rect{10.25, 3.75, 300.5, 200}, 2},
      {"several strips", translucent, Rect{3, 1, 1497, 1099}, 6},
  };
  for (const auto& c : cases) {
    auto box = capture::pixels_under(c.frame, c.rect);
    ASSERT_TRUE(box) << c.name;
    auto png = capture::to_png(c.frame, c.rect);
    ASSERT_TRUE(png.has_value()) << c.name << ": " << png.error();
    auto decoded = capture_test::decode_png(std::string(png->begin(), png->end()));
    ASSERT_TRUE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded->colour_type, c.colour_type) << c.name;
    ASSERT_EQ(decoded->width, box->right - box->left) << c.name;
    ASSERT_EQ(decoded->height, box->bottom - box->top) << c.name;
    EXPECT_EQ(decoded->ppm_x, capture::pixels_per_metre(c.frame.display.scale)) << c.name;
    bool same = true;
    for (std::uint32_t y = 0; y < decoded->height && same; ++y) {
      const auto* src = c.frame.pixels.data() + ((box->top + y) * c.frame.width + box->left) * 4;
      same = std::equal(src, src + std::size_t(decoded->width) * 4,
                        decoded->rgba.data() + std::size_t(y) * decoded->width * 4);
      EXPECT_TRUE(same) << c.name << ": row " << y;
    }
    // The very file the cut-out crop makes.
    EXPECT_TRUE(*png == capture::to_png(*capture::crop_to_global_rect(c.frame, c.rect)).value()) << c.name;
  }
  EXPECT_FALSE(capture::to_png(opaque, Rect{1500, 0, 10, 10}).has_value()) << "an area beside the frame";
  auto short_pixels = opaque;
  short_pixels.pixels.resize(100);
  EXPECT_FALSE(capture::to_png(short_pixels, Rect{0, 0, 10, 10}).has_value());
}
