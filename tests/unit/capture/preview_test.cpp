/*
 * Checks the size and colours of thumbnails, then the store that holds the latest capture record
 * and its recognised text. A record gets its id when it is made, but snapshot() returns it only
 * once it is published, and publishing another replaces it. The store is reached through free
 * functions and shared between tests, so the store tests call capture::manage_state() before they
 * touch it.
 */
#include "capture/preview.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/png_support.hpp"
#include "capture/state.hpp"

TEST(Thumbnail, LongestEdgeIsAtMost300PointsOfItsDisplay) {
  struct Case {
    std::uint32_t w, h;
    double scale;
    std::uint32_t want_w, want_h;
  };
  // The limit is 300 pixels times the scale, with a scale below 1 counted as 1. At scale 2 the
  // limit is 600, so 1000x400 becomes 600x240; at 0.5 the long edge still gets 300, not 150.
  // 4000x3 would shrink to 300x0.225, and the short edge is held at 1.
  const Case cases[] = {
      {1000, 400, 1, 300, 120}, {1000, 400, 2, 600, 240}, {250, 10, 1, 250, 10},
      {600, 600, 2, 600, 600},  {4000, 3, 1, 300, 1},     {3, 4000, 0.5, 1, 300},
  };
  for (const auto& c : cases) {
    const auto frame = capture_test::pattern(c.w, c.h, c.scale);
    const auto t = preview::thumbnail(frame);
    EXPECT_EQ(t.width, c.want_w) << c.w << "x" << c.h << "@" << c.scale;
    EXPECT_EQ(t.height, c.want_h) << c.w << "x" << c.h << "@" << c.scale;
    EXPECT_EQ(t.pixels.size(), static_cast<std::size_t>(t.width) * t.height * 4);
    EXPECT_EQ(t.display, frame.display);
    if (t.width == c.w && t.height == c.h) {
      EXPECT_EQ(t.pixels, frame.pixels);
    }
  }
  // A flat colour stays that colour through the filter.
  auto flat = capture_test::pattern(900, 900, 1);
  for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
    flat.pixels[i] = 10;
    flat.pixels[i + 1] = 200;
    flat.pixels[i + 2] = 77;
  }
  const auto t = preview::thumbnail(flat);
  for (std::size_t i = 0; i < t.pixels.size(); i += 4) {
    ASSERT_EQ(t.pixels[i], 10);
    ASSERT_EQ(t.pixels[i + 1], 200);
    ASSERT_EQ(t.pixels[i + 2], 77);
    ASSERT_EQ(t.pixels[i + 3], 255);
  }
}

TEST(Records, IdsPublishingAndMatching) {
  capture::manage_state();
  int refreshed = 0, closed = 0;
  preview::set_hooks({[&] { ++refreshed; }, [&] { ++closed; }});
  EXPECT_EQ(preview::snapshot(), nullptr);
  EXPECT_EQ(preview::snapshot_matching(std::nullopt), nullptr);

  const auto frame = capture_test::pattern(40, 30);
  auto a = preview::record(frame, std::filesystem::path("/x/a.png"), true, capture::Rect{1, 2, 40, 30},
                           preview::FromCapture{});
  auto b = preview::record(frame, std::nullopt, false, std::nullopt, preview::Pasted{});
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(preview::snapshot(), nullptr);  // made, not yet current

  EXPECT_EQ(preview::publish(a), a->id);
  EXPECT_EQ(preview::publish(b), b->id);
  EXPECT_EQ(refreshed, 1);  // only after the first record of the run
  EXPECT_EQ(preview::snapshot_matching(std::nullopt), b);
  EXPECT_EQ(preview::snapshot_matching(b->id), b);
  EXPECT_EQ(preview::snapshot_matching(a->id), nullptr);

  // Makes a new current record from the picture of a, with its display moved to the given
  // rectangle. The scale stays the frame's own 1.0 and is not worked out from 40 pixels over 20
  // points.
  const auto id = preview::remember_picture(*a, capture::Rect{100, 50, 20, 15});
  EXPECT_EQ(closed, 1);
  auto now = preview::snapshot();
  EXPECT_EQ(now->id, id);
  EXPECT_EQ(now->frame.display.x, 100);
  EXPECT_EQ(now->thumbnail.display.h, 15);
  EXPECT_EQ(now->frame.display.scale, 1.0);
  // The hooks refer to the counters on this stack, so they must be gone before the test returns.
  preview::set_hooks({});

  EXPECT_EQ(preview::origin_to_json(preview::FromCapture{}), "capture");
  EXPECT_EQ(preview::origin_to_json(preview::Pasted{}), "pasted");
  EXPECT_EQ(preview::origin_to_json(preview::Opened{"a.png"}), nlohmann::json::parse(R"({"opened":"a.png"})"));
}

TEST(Records, TextBelongsToOneCapture) {
  capture::manage_state();
  EXPECT_FALSE(preview::text_of(5).has_value());
  preview::set_text(5, preview::Reading{});
  EXPECT_TRUE(std::holds_alternative<preview::Reading>(*preview::text_of(5)));
  // There is one place for text: storing it for capture 6 drops what was kept for 5.
  preview::set_text(6, preview::Text{"hi", 1, 2});
  EXPECT_FALSE(preview::text_of(5).has_value());
  EXPECT_EQ(std::get<preview::Text>(*preview::text_of(6)).text, "hi");
}
