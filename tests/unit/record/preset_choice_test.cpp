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

}  // namespace
