/*
 * Checks the area predicted from a drag's two points, and the holder that keeps work started for a
 * key until it is taken. The holder test starts small callables that each make a frame with a
 * known byte, so the byte that comes back tells which start was answered.
 */
#include "capture/ahead.hpp"

#include <gtest/gtest.h>

namespace {

capture::Frame marked(std::uint8_t mark) {
  capture::Frame f;
  f.width = 1;
  f.height = 1;
  f.pixels = {mark, mark, mark, 255};
  return f;
}

// The mark is captured by value, so the callable stays valid after this function returns.
std::function<std::optional<ahead::Work>()> making(std::uint8_t mark) {
  return [mark] { return std::optional<ahead::Work>(ahead::Work{marked(mark), std::nullopt, std::nullopt}); };
}

}  // namespace

TEST(Ahead, ExpectedAreaIsThePagesSelectionOfAPlainDrag) {
  // A second display right of the first, 1920×1080 points.
  const capture::DisplayInfo display{1920, 0, 1920, 1080, 1.0, 2, false};
  struct Case {
    const char* name;
    double px, py, rx, ry;
    capture::Rect want;
  };
  // The display's origin is added to the smaller end: 100 to 400 gives x 1920 + 100 = 2020 and
  // width 300. An end at or past the last whole point counts as the far edge, so 10 to 1919.5 is
  // 1910 wide, while 10 to 1918.5 stays 1908.5.
  const Case cases[] = {
      {"down and right", 100, 50, 400, 250, {2020, 50, 300, 200}},
      {"up and left", 400, 250, 100, 50, {2020, 50, 300, 200}},
      {"to the far corner's last pixel", 0, 0, 1919, 1079, {1920, 0, 1920, 1080}},
      {"within the last point of the far edges", 10, 10, 1919.5, 1079.2, {1930, 10, 1910, 1070}},
      {"short of it", 10, 10, 1918.5, 1078, {1930, 10, 1908.5, 1068}},
      {"beyond the far edges", 500, 500, 2600, 1500, {2420, 500, 1420, 580}},
      {"beyond the near edges", 500, 500, -300, -20, {1920, 0, 500, 500}},
      {"no move", 300, 300, 300, 300, {2220, 300, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ahead::expected_area(c.px, c.py, c.rx, c.ry, display), c.want) << c.name;
  }
}

TEST(Ahead, WorkGoesOnlyToItsOwnKeyAndOnlyOnce) {
  const ahead::Key key{4, 2, capture::Rect{10, 20, 300, 200}};
  ahead::Ahead held;
  EXPECT_FALSE(held.take(key)) << "nothing started";

  held.start(key, making(7));
  auto work = held.take(key);
  ASSERT_TRUE(work);
  EXPECT_EQ(work->crop.pixels[0], 7);
  EXPECT_FALSE(held.take(key)) << "taken already";

  // A later start replaces the earlier work.
  held.start(ahead::Key{3, 2, key.rect}, making(1));
  held.start(key, making(9));
  work = held.take(key);
  ASSERT_TRUE(work);
  EXPECT_EQ(work->crop.pixels[0], 9);

  // A differing key drops the work: the right key finds none after it.
  held.start(key, making(5));
  // Only the height differs, 201 against 200, and that is enough to miss.
  EXPECT_FALSE(held.take(ahead::Key{4, 2, capture::Rect{10, 20, 300, 201}}));
  EXPECT_FALSE(held.take(key));

  // Work that could not be made is none.
  held.start(key, [] { return std::optional<ahead::Work>(); });
  EXPECT_FALSE(held.take(key));

  held.start(key, making(6));
  held.drop();
  EXPECT_FALSE(held.take(key));
}
