/*
 * Checks the countdown's limits on the delay, the data handed to its page and its place on screen.
 */
#include "capture/countdown.hpp"

#include <gtest/gtest.h>

TEST(Countdown, DelayTickAndPlace) {
  // The delay is kept within 1 to 60 seconds.
  EXPECT_EQ(countdown::delay_seconds(0), 1u);
  EXPECT_EQ(countdown::delay_seconds(5), 5u);
  EXPECT_EQ(countdown::delay_seconds(61), 60u);

  countdown::Tick tick{3, 5, true, false};
  EXPECT_EQ(countdown::to_json(tick).dump(), R"({"n":3,"total":5,"esc":true,"recording":false})");
  EXPECT_EQ(countdown::page_for(tick), "countdown.html?n=3&total=5&esc=1&rec=0");

  // Centred in the work area, its top 244 points above the work area's bottom.
  EXPECT_EQ(countdown::spot_in({0, 0, 1920, 1080}, 1), (countdown::Spot{874, 836}));
  EXPECT_EQ(countdown::spot_in({1920, 0, 1920, 1040}, 1), (countdown::Spot{2794, 796}));
  // Pixels are halved to points first: 2160 / 2 - 244 = 836.
  EXPECT_EQ(countdown::spot_in({0, 0, 3840, 2160}, 2), (countdown::Spot{874, 836}));
}
