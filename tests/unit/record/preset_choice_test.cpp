// The recording's x264 preset from a trial's processor time, the processors and the frame rate.
#include "record/preset_choice.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct Case {
  double cpu_ms;
  unsigned processors;
  std::uint32_t fps;
  std::string_view want;
};

TEST(PresetChoice, VeryfastOnlyWhereTheProcessorsKeepUpWithRoomToSpare) {
  const Case cases[] = {
      {10, 1, 60, "veryfast"},   // 600 ms of every second on one processor: within 70 %
      {12, 1, 60, "ultrafast"},  // 720 ms of every second: past it
      {40, 2, 30, "veryfast"},   // 1200 ms over two processors: 60 % each
      {40, 2, 60, "ultrafast"},  // twice the frames: 120 %
      {40, 4, 60, "veryfast"},   // the same work spread over four processors
      {40, 0, 30, "ultrafast"},  // no processor count: taken as one
      {5, 1, 0, "ultrafast"},    // no frame rate
      {0, 8, 30, "ultrafast"},   // the trial measured nothing
      {-3, 8, 30, "ultrafast"},
      {std::numeric_limits<double>::quiet_NaN(), 8, 30, "ultrafast"},
      {std::numeric_limits<double>::infinity(), 8, 30, "ultrafast"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record::preset_from_trial({c.cpu_ms, c.processors, c.fps}), c.want)
        << c.cpu_ms << " ms, " << c.processors << " processors, " << c.fps << " fps";
  }
}

// The trial encodes a smaller picture of the same scene and scales its time up by the areas; a
// wrong scale would make every large recording look cheaper (or dearer) than it is.
TEST(PresetChoice, TrialPictureIsAQuarterAtATimeUntilSmallAndItsTimeScalesBack) {
  struct Size {
    std::uint32_t w, h, want_w, want_h;
    double scale;
  };
  const Size cases[] = {
      {1920, 1080, 960, 540, 4},                                                      // halved once
      {3840, 2160, 960, 540, 16},                                                     // twice
      {960, 540, 960, 540, 1},                                                        // already small enough
      {640, 480, 640, 480, 1},    {1366, 768, 682, 384, 1366.0 * 768 / (682 * 384)},  // an odd half is made even
      {1, 1, 16, 16, 1},       // never below 16, and never scaled down
      {6000, 8, 6000, 16, 1},  // a thin strip is small in area
  };
  for (const auto& c : cases) {
    auto t = record::trial_size(c.w, c.h);
    EXPECT_EQ(t.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(t.height, c.want_h) << c.w << "x" << c.h;
    EXPECT_NEAR(t.scale, c.scale, 1e-9) << c.w << "x" << c.h;
    EXPECT_LE(std::uint64_t{t.width} * t.height, record::TRIAL_PIXELS) << c.w << "x" << c.h;
  }
}

}  // namespace
