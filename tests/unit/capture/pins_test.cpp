// Where pins open, how they cascade and how they resize.
#include "capture/pins.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

pin::Opening opening(double w_px, double h_px, std::optional<capture::Rect> place, bool found = true) {
  pin::Opening o;
  o.width_px = w_px;
  o.height_px = h_px;
  o.capture_scale = 1;
  o.monitor_found = found;
  o.monitor = {0, 0, 1920, 1080};
  o.work_area = {0, 0, 1920, 1080};
  o.scale = 1;
  o.place = place;
  return o;
}

}  // namespace

TEST(PinPlan, OverItsPlaceCentredWhenItHasNoneAndFittedToTheWorkArea) {
  // At its own size over the place it was captured from.
  EXPECT_EQ(pin::plan(opening(400, 300, capture::Rect{100, 80, 400, 300})), (pin::Plan{{100, 80}, 400, 300}));
  // A picture opened from a file: centred, never larger than its own size.
  EXPECT_EQ(pin::plan(opening(400, 300, std::nullopt)), (pin::Plan{{760, 390}, 400, 300}));
  // … and at most half the work area each way.
  EXPECT_EQ(pin::plan(opening(3000, 2000, std::nullopt)), (pin::Plan{{555, 270}, 810, 540}));
  // The primary monitor standing in for a lost one: centred even with a place.
  EXPECT_EQ(pin::plan(opening(400, 300, capture::Rect{100, 80, 400, 300}, false)).at, (pin::Point{760, 390}));
  // Larger than the work area (a panel takes 40 pixels): scaled down and kept inside.
  auto big = opening(2400, 1200, capture::Rect{500, 300, 2400, 1200});
  big.work_area = {0, 0, 1920, 1040};
  EXPECT_EQ(pin::plan(big), (pin::Plan{{0, 80}, 1920, 960}));
  // A picture captured at scale 2 opens at its size in points, placed in pixels.
  auto sharp = opening(800, 600, capture::Rect{100, 80, 400, 300});
  sharp.capture_scale = 2;
  sharp.scale = 2;
  sharp.monitor = sharp.work_area = {0, 0, 3840, 2160};
  EXPECT_EQ(pin::plan(sharp), (pin::Plan{{200, 160}, 400, 300}));
}

TEST(PinPlan, NewPinsStepAwayFromWherePinsOpened) {
  EXPECT_EQ(pin::cascade({100, 80}, {}, 1), (pin::Point{100, 80}));
  EXPECT_EQ(pin::cascade({100, 80}, {{100.5, 79.5}}, 1), (pin::Point{124, 104}));
  EXPECT_EQ(pin::cascade({100, 80}, {{124, 104}, {100, 80}}, 1), (pin::Point{148, 128}));
  EXPECT_EQ(pin::cascade({100, 80}, {{100, 80}}, 2), (pin::Point{148, 128}));
  EXPECT_EQ(pin::cascade({100, 80}, {{100, 200}}, 1), (pin::Point{100, 80}));  // one axis apart is apart
}

TEST(PinResize, WidthLimitsAndTheFixedPoint) {
  EXPECT_EQ(pin::fitted_width(10, 400, 300, 1920, 1080), 128);  // the short side down to 96
  EXPECT_EQ(pin::fitted_width(10, 60, 40, 1920, 1080), 60);     // not below its own small size
  EXPECT_EQ(pin::fitted_width(5000, 400, 300, 1920, 1080), 1440);
  EXPECT_EQ(pin::fitted_width(250, 400, 300, 1920, 1080), 250);

  const pin::Box old{100, 100, 200, 150};
  // The right edge dragged: the left edge stays.
  EXPECT_EQ(pin::resized(old, 250, 187.5, 1, 0, 0.5), (pin::Box{100, 81, 250, 188}));
  // The bottom-right corner stays.
  auto br = pin::resized(old, 250, 187.5, 1, 1, 1);
  EXPECT_EQ(br.x + br.w, 300);
  EXPECT_EQ(br.y + br.h, 250);
  // Fractions outside 0 … 1 are held to them; points become pixels at the window's scale.
  EXPECT_EQ(pin::resized(old, 100, 75, 2, -3, 7), (pin::Box{100, 100, 200, 150}));

  EXPECT_EQ(pin::clamp_opacity(0.05), 0.2);
  EXPECT_EQ(pin::clamp_opacity(NAN), 1.0);
  EXPECT_EQ(pin::clamp_opacity(0.5), 0.5);
}
