/*
 * Checks the arithmetic that decides a GIF before it is made: the limits, the clamped part, the
 * canvas and the estimated size. The first three are called with plain numbers. The planner is
 * given a frame reader that draws its frames in memory and notes which runs were asked for, so no
 * video is opened. The tests rebuild the same frames and measure them with `gif::gif_bytes`, which
 * lets the expected estimate follow the encoder instead of being a fixed number.
 */
#include "video/gif_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Frame = std::vector<std::uint8_t>;

TEST(GifRefusal, LimitsInOrder) {
  struct Case {
    std::uint32_t width;
    std::uint32_t fps;
    double seconds;
    std::optional<std::string> want;
  };
  // Width is checked first, then rate, then length: the last case breaks all three limits and
  // reports the width. 30.05 seconds still passes, and a refused length is shown rounded up, so
  // 31.4 becomes 0:32.
  const std::vector<Case> cases = {
      {480, 10, 5, std::nullopt},
      {800, 15, 30.05, std::nullopt},
      {640, 10, 31.4, "A GIF can be up to 30 seconds. This part is 0:32."},
      {640, 10, 90.2, "A GIF can be up to 30 seconds. This part is 1:31."},
      {480, 15, 605, "A GIF can be up to 30 seconds. This part is 10:05."},
      {480, 20, 5, "Choose 10 or 15 frames a second."},
      {500, 20, 40, "Choose a width of 480, 640 or 800 pixels."},
  };
  for (const auto& c : cases) EXPECT_EQ(gif::refusal(c.width, c.fps, c.seconds), c.want) << c.width << " " << c.seconds;
}

TEST(GifPart, ClampedToTheVideo) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto part = gif::part_of(-2, 99, 12.5);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->start, 0);
  EXPECT_EQ(part->end, 12.5);
  EXPECT_EQ(part->seconds, 12.5);
  // An end past the video is clamped, but an infinite one is refused, as is NaN, which plain
  // comparisons do not catch. In the last case the part starts at 11 in a 10 second video, so
  // nothing is left after clamping.
  for (auto [s, e, len] : std::vector<std::tuple<double, double, double>>{
           {3, 3, 10}, {4, 3, 10}, {nan, 3, 10}, {0, inf, 10}, {0, 3, nan}, {11, 12, 10}}) {
    EXPECT_EQ(gif::part_of(s, e, len).error(), "Choose a part of the video.") << s << " " << e << " " << len;
  }
}

TEST(GifCanvas, CappedAndInProportion) {
  struct Case {
    std::uint32_t wanted, vw, vh, w, h;
  };
  for (const Case& c : std::vector<Case>{{640, 320, 240, 320, 240},
                                         {480, 1920, 1080, 480, 270},
                                         {480, 1000, 333, 480, 160},
                                         {480, 960, 1, 480, 1},   // 0.5 rounds up
                                         {800, 4000, 1, 800, 1},  // 0.2 is at least 1
                                         {480, 0, 0, 1, 1}}) {
    // The width is the smaller of the wanted and the video's own, and the height follows in
    // proportion: 333 * 480 / 1000 is 159.84, which gives 160. A video of size zero still gets a
    // 1x1 canvas.
    const auto canvas = gif::canvas(c.wanted, c.vw, c.vh);
    EXPECT_EQ(canvas.width, c.w) << c.vw << "x" << c.vh;
    EXPECT_EQ(canvas.height, c.h) << c.vw << "x" << c.vh;
  }
}

// A recording of synthetic frames: the k-th frame of every run has pixel k black, so the three
// samples of a plan are alike; records which runs were asked for.
struct Synthetic {
  std::vector<std::pair<double, std::uint32_t>> asked;  // start, count
  // The returned reader writes to `asked` through `this`, so the `Synthetic` must outlive it.
  gif::FrameReader reader() {
    return [this](const std::filesystem::path&, double start, std::uint32_t, std::uint32_t count, std::uint32_t w,
                  std::uint32_t h, record::clip::Work&,
                  const gif::FrameSink& sink) -> std::expected<void, record::clip::WorkError> {
      asked.emplace_back(start, count);
      for (std::uint32_t k = 0; k < count; ++k) {
        Frame f(std::size_t{w} * h * 4, 255);
        // Clears the red byte of one pixel in an otherwise white frame, so neighbouring frames
        // differ slightly. The modulo keeps the index inside the frame when there are more frames
        // than pixels.
        f[4 * (k % (w * h))] = 0;
        if (auto r = sink(f); !r) return r;
      }
      return {};
    };
  }
};

TEST(GifPlan, SamplesAQuarterHalfAndThreeQuartersIn) {
  Synthetic video;
  const gif::Video facts{"v.mp4", 10.0, 64, 48, true};
  auto failed = [](const record::clip::WorkError& e) { return "could not: " + e.message(); };
  auto plan = gif::plan(facts, 1.0, 3.0, 480, 10, video.reader(), failed);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  // 20 frames: samples at frames 5, 10 and 15, four frames each.
  ASSERT_EQ(video.asked.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // At 10 frames a second, frames 5, 10 and 15 lie 0.5, 1.0 and 1.5 seconds into the part, which
    // itself starts at 1.0.
    EXPECT_NEAR(video.asked[i].first, 1.0 + 0.5 * double(i + 1), 1e-9);
    EXPECT_EQ(video.asked[i].second, 4u);
  }
  // The estimate: one first frame plus 19 times the growth of a frame.
  std::vector<Frame> sample;
  for (int k = 0; k < 4; ++k) {
    Frame f(64 * 48 * 4, 255);
    f[4 * k] = 0;
    sample.push_back(f);
  }
  const auto first = gif::gif_bytes(std::span(sample).first(1), 64, 48, 10).value();
  const auto full = gif::gif_bytes(sample, 64, 48, 10).value();
  // With 1000 bytes for one frame and 1300 for four, a further frame costs 100 and the estimate is
  // 1000 + 100 * 19 = 2900. The three samples are alike, so one of them stands for all.
  EXPECT_EQ(plan->bytes, first + (full - first) / 3 * 19);
  EXPECT_EQ(gif::to_json(*plan).dump(),
            R"({"width":64,"height":48,"video_width":64,"video_height":48,"seconds":2.0,"bytes":)" +
                std::to_string(plan->bytes) + R"(,"sound":true,"refused":null})");
}

TEST(GifPlan, OneFramePartsRefusalsAndFailures) {
  const gif::Video facts{"v.mp4", 40.0, 1000, 333, false};
  auto failed = [](const record::clip::WorkError& e) { return "could not: " + e.message(); };

  Synthetic one;
  auto single = gif::plan(facts, 0.7, 0.75, 480, 10, one.reader(), failed);
  ASSERT_TRUE(single.has_value());
  // The part is shorter than one frame at this rate but still counts as one. The three samples
  // then all fall on its start and ask for a single frame.
  EXPECT_EQ(one.asked, (std::vector<std::pair<double, std::uint32_t>>{{0.7, 1}, {0.7, 1}, {0.7, 1}}));
  Frame f(480 * 160 * 4, 255);
  f[0] = 0;
  EXPECT_EQ(single->bytes, gif::gif_bytes(std::vector<Frame>{f}, 480, 160, 10).value());

  Synthetic never;
  // A refusal is not an error: the plan comes back with its sizes filled in and the reason in
  // `refused`, and no frame is read for it. The part breaks all three limits and the width is
  // named.
  auto refused = gif::plan(facts, 2, 33.4, 500, 12, never.reader(), failed);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->refused, "Choose a width of 480, 640 or 800 pixels.");
  EXPECT_EQ(refused->bytes, 0u);
  EXPECT_EQ(refused->width, 500u);  // the wanted width, capped at the video's only
  EXPECT_EQ(refused->height, 167u);
  EXPECT_EQ(refused->video_width, 1000u);
  EXPECT_NEAR(refused->seconds, 31.4, 1e-9);
  EXPECT_TRUE(never.asked.empty());

  EXPECT_EQ(gif::plan(facts, 5, 5, 480, 10, never.reader(), failed).error(), "Choose a part of the video.");

  // A reader that fails at once. Its error must reach the caller through `failed`, which the added
  // prefix proves.
  auto broken = [](const std::filesystem::path&, double, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                   record::clip::Work&, const gif::FrameSink&) -> std::expected<void, record::clip::WorkError> {
    return std::unexpected(record::clip::WorkError("reading the recording took too long"));
  };
  EXPECT_EQ(gif::plan(facts, 0, 2, 480, 10, broken, failed).error(), "could not: reading the recording took too long");
}

}  // namespace
