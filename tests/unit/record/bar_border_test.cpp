// The recorder bar's size and place rules, and the border's area with the video's pixel size.
#include <gtest/gtest.h>

#include "record/border.hpp"
#include "record/recorder_bar.hpp"

namespace {

// Sizes are rounded up to whole units, 301.2 by 46.01 giving 302 by 47, and capped at 640 by 240.
// A width below 1, infinite or not a number is an error.
TEST(RecorderBar, FitsTheWindowToWhatThePageMeasured) {
  EXPECT_EQ(recorder_bar::fitted_size(0.5, 46).error(), "not a size");
  EXPECT_EQ(recorder_bar::fitted_size(std::numeric_limits<double>::infinity(), 46).error(), "not a size");
  EXPECT_EQ(recorder_bar::fitted_size(std::nan(""), 46).error(), "not a size");
  EXPECT_EQ(*recorder_bar::fitted_size(1000, 300), (std::pair{640.0, 240.0}));
  EXPECT_EQ(*recorder_bar::fitted_size(301.2, 46.01), (std::pair{302.0, 47.0}));
}

TEST(RecorderBar, StaysOffTheRecordedAreaWhereTheMonitorHasRoom) {
  // With a 240 by 46 bar the usual place is x = 1920 + (1920 - 240) / 2 = 2760 and y = 1080 - 46 -
  // 28 = 1006. Beside an area the gap is 12: below one ending at 1020 gives 1032, above one
  // starting at 300 gives 300 - 46 - 12 = 242. The flag is false only where neither side has room.
  const capture::Rect monitor{1920, 0, 1920, 1080};
  struct Case {
    const char* name;
    std::optional<capture::Rect> area;
    recorder_bar::Spot spot;
  };
  const Case cases[] = {
      {"bottom middle, 28 up", std::nullopt, {2760, 1006, true}},
      {"an area above it", capture::Rect{2000, 100, 400, 300}, {2760, 1006, true}},
      {"covering it: just below the area", capture::Rect{2500, 500, 600, 520}, {2760, 1032, true}},
      {"down to the bottom: just above the area", capture::Rect{2500, 300, 600, 780}, {2760, 242, true}},
      {"the whole monitor: where it was", capture::Rect{1920, 0, 1920, 1080}, {2760, 1006, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(recorder_bar::spot_for(monitor, 240, 46, c.area), c.spot) << c.name;
}

TEST(Border, AreaIsRelativeToTheDisplayWithAnEvenVideoSize) {
  const capture::DisplayInfo retina{1440, 0, 1280, 800, 2.0, 2, false};
  // x becomes 1940 - 1440 = 500. The pixel width is 100.3 * 2 = 200.6, brought to the even 200.
  auto a = border::area_on(retina, {1940, 300, 100.3, 50.5}, 25, false);
  EXPECT_EQ(border::to_json(a).dump(),
            R"({"x":500.0,"y":300.0,"w":100.3,"h":50.5,"screen_w":1280.0,"screen_h":800.0,"px_w":200.0,)"
            R"("px_h":100.0,"top_inset":25.0,"counting":false})");
  const capture::DisplayInfo small{0, 0, 800, 600, 0.5, 1, true};
  // Even an area smaller than one pixel gets the least even size, 2 by 2.
  auto tiny = border::area_on(small, {0, 0, 0.4, 0.4}, 0, true);
  EXPECT_EQ(tiny.px_w, 2);
  EXPECT_EQ(tiny.px_h, 2);
  EXPECT_EQ(border::area_on(small, {0, 0, 101, 33}, 0, true).px_w, 100) << "a scale below 1 counts as 1";
}

}  // namespace
