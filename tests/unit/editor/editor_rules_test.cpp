// The editor's pure rules: window size, drop classification, the capture id header, the drag image.
#include <gtest/gtest.h>

#include "commands/editor_commands.hpp"
#include "editor/editor.hpp"
#include "editor/geometry.hpp"

// All results are in points. The work area is 2880 × 1750 pixels at scale 2, so 875 points high,
// and 0.85 × 875 - 96 gives the 647.75 left for the picture; the 96 is added back to the window
// height. A 1000 × 500 capture at scale 2 is 500 × 250 points, which falls under the smallest
// window, 580 × 440.
TEST(EditorGeometry, FitsThePictureToItsMonitor) {
  const editor::Monitor retina{0, 0, 2880, 1800, 0, 50, 2880, 1750, 2};
  struct Case {
    std::uint32_t w, h;
    double scale;
    std::optional<editor::Monitor> monitor;
    double want_w, want_h;
  };
  const Case cases[] = {
      // A Retina capture measured in points, shrunk to the room.
      {2880, 1800, 2, retina, 1440 * (647.75 / 900), 647.75 + 96},
      // Smaller than the room: kept at its size in points.
      {1000, 500, 2, retina, 580, 440},
      {1200, 800, 1, retina, 1200 * (647.75 / 800), 647.75 + 96},
      {900, 400, 1, retina, 900, 496},
      // A tiny picture still gets the smallest window; a scale under 1 counts as 1.
      {10, 10, 0.5, retina, 580, 440},
      // No monitor: a 1280 × 704 room.
      {5120, 2880, 1, std::nullopt, 1251.555555, 800},
  };
  for (const auto& c : cases) {
    auto g = editor::fit(c.w, c.h, c.scale, c.monitor);
    EXPECT_NEAR(g.width, c.want_w, 0.01) << c.w << "x" << c.h;
    EXPECT_NEAR(g.height, c.want_h, 0.01) << c.w << "x" << c.h;
  }
  // The size is in points but the work area in pixels: 1000 × 700 becomes 2000 × 1400, is centred
  // below the 50-pixel strip, and is halved again, giving 220 and 112.5.
  auto [x, y] = editor::centred(retina, 1000, 700);
  EXPECT_DOUBLE_EQ(x, (2880 - 2000) / 2.0 / 2);
  EXPECT_DOUBLE_EQ(y, (50 + (1750 - 1400) / 2.0) / 2);
}

// The number of files is looked at first, then the extension in either case. Two pictures count as
// several even though each could be opened alone.
TEST(EditorDrops, ClassifiesDraggedFiles) {
  using K = editor::DropKind;
  const std::pair<std::vector<std::filesystem::path>, K> cases[] = {
      {{}, K::Nothing},
      {{"/tmp/a.PNG"}, K::OnePicture},
      {{"/tmp/a.txt"}, K::OtherFile},
      {{"/tmp/noext"}, K::OtherFile},
      {{"/tmp/a.png", "/tmp/b.png"}, K::Several},
  };
  for (const auto& [paths, want] : cases) EXPECT_EQ(editor::dropping(paths), want) << paths.size();
  EXPECT_EQ(editor::drop_hint(K::OnePicture), "Drop to open");
  EXPECT_EQ(editor::drop_hint(K::Several), "Drop one picture at a time");
  EXPECT_EQ(editor::drop_hint(K::OtherFile), "Kinbolt can’t open this kind of file");
  EXPECT_EQ(editor::drop_hint(K::Nothing), "Kinbolt can’t open this kind of file");
}

// One leading plus is allowed, then digits alone, with no spaces. The largest 64-bit value passes
// and the next is refused instead of wrapping to 0.
TEST(EditorRequests, CaptureIdHeader) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"18446744073709551615", UINT64_MAX},
      {" 42", std::nullopt},
      {"-42", std::nullopt},
      {"42a", std::nullopt},
      {"+", std::nullopt},
      {"++42", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& [value, want] : cases) {
    commands::RawBody raw;
    raw.headers["x-capture-id"] = value;
    EXPECT_EQ(commands::header_capture_id(&raw), want) << "'" << value << "'";
  }
  commands::RawBody none;
  // A missing header and a missing body both mean no id.
  EXPECT_EQ(commands::header_capture_id(&none), std::nullopt);
  EXPECT_EQ(commands::header_capture_id(nullptr), std::nullopt);
}

// The limit is in points, so at scale 2 it is 320 pixels: 3000 × 2000 becomes 320 × 213. Small
// pictures are not enlarged, a height that would round to 0 stays 1, and scale 0 counts as 1.
TEST(EditorRequests, DragImageIsAtMost160PointsWide) {
  struct Case {
    std::uint32_t w, h;
    double scale;
    std::uint32_t want_w, want_h;
  };
  const Case cases[] = {
      {3000, 2000, 2, 320, 213}, {100, 80, 1, 100, 80}, {1000, 1, 1, 160, 1}, {400, 300, 0, 160, 120}};
  for (const auto& c : cases) {
    capture::Frame f;
    f.width = c.w;
    f.height = c.h;
    f.display.scale = c.scale;
    f.pixels.assign(std::size_t{c.w} * c.h * 4, 128);
    auto image = commands::drag_image(f);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.want_w) << c.w;
    EXPECT_EQ(image->height, c.want_h) << c.w;
  }
  capture::Frame short_one;
  short_one.width = 2;
  short_one.height = 2;
  // A 2 × 2 frame needs 16 bytes, so 3 must be refused before any pixel is read.
  short_one.pixels.resize(3);
  EXPECT_EQ(commands::drag_image(short_one).error(), "not tightly packed");
}

TEST(EditorRequests, EditedPictureDecodesAsPngOnly) {
  capture::Frame f;
  f.width = 2;
  f.height = 1;
  // The second pixel is half transparent; its colours must return exactly, so no step may
  // premultiply by alpha.
  f.pixels = {1, 2, 3, 255, 4, 5, 6, 128};
  f.display.scale = 2;
  auto png = capture::to_png(f);
  ASSERT_TRUE(png);
  // The display comes from the caller, not from the PNG, so its values differ from the frame's
  // own.
  const capture::DisplayInfo shown{1, 2, 3, 4, 2, 7, false};
  auto back = commands::decode_png(std::string(png->begin(), png->end()), shown);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, f.pixels);
  EXPECT_EQ(back->display, shown);
  // Nothing, the start of a JPEG, and a PNG cut 7 bytes after its header chunk.
  for (std::string body :
       {std::string(), std::string("\xff\xd8\xff\xe0", 4), std::string(png->begin(), png->begin() + 40)}) {
    auto failed = commands::decode_png(body, shown);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("could not decode edited image: ")) << failed.error();
  }
}
