/*
 * Checks how the share button's anchor is read from JSON, how it is brought inside the window, and
 * which content type a file name gives. An unknown field is ignored, but a missing one or a wrong
 * count is an error.
 */
#include "capture/share.hpp"

#include <gtest/gtest.h>

using share::Anchor;

TEST(Share, AnchorsAreReadStrictlyAndClampedIntoTheWindow) {
  EXPECT_EQ(*share::anchor_from_json(nlohmann::json::parse(R"({"x":1,"y":2,"width":3,"height":4,"top":9})")),
            (Anchor{1, 2, 3, 4}));
  EXPECT_EQ(*share::anchor_from_json(nlohmann::json::parse("[1,2,3.5,4]")), (Anchor{1, 2, 3.5, 4}));
  EXPECT_EQ(*share::anchor_from_json(nullptr), std::nullopt);
  EXPECT_EQ(share::anchor_from_json(nlohmann::json::parse("[1,2,3]")).error(),
            "invalid length 3, expected struct Anchor with 4 elements");
  EXPECT_EQ(share::anchor_from_json(nlohmann::json::parse(R"({"x":1,"width":3,"height":4})")).error(),
            "missing field `y`");

  // No anchor: the centre, with no extent.
  EXPECT_EQ(share::point_at(std::nullopt, 320, 300), (Anchor{160, 150, 0, 0}));
  // In a 320x300 window the corner is clamped first, then the extent is cut to the room left: at y
  // 290 a height of 30 becomes 10. A negative width becomes 0.
  EXPECT_EQ(share::point_at(Anchor{-5, 10, 30, 20}, 320, 300), (Anchor{0, 10, 30, 20}));
  EXPECT_EQ(share::point_at(Anchor{400, 10, 30, 20}, 320, 300), (Anchor{320, 10, 0, 20}));
  EXPECT_EQ(share::point_at(Anchor{10, 290, -4, 30}, 320, 300), (Anchor{10, 290, 0, 10}));

  EXPECT_EQ(share::content_type_of("/tmp/a.JPG"), "image/jpeg");
  EXPECT_EQ(share::content_type_of("/tmp/a.png"), "image/png");
}
