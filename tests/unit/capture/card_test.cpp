// Where the card goes, and what it tells its page about a text capture.
#include "capture/card.hpp"

#include <gtest/gtest.h>

namespace {

using platform::MonitorPx;
using platform::PixelRect;

TEST(CardPlace, BottomRightOfTheWorkAreaElseTheDisplay) {
  const capture::DisplayInfo left{0, 0, 1920, 1080, 1.0, 1, true};
  const capture::DisplayInfo right{1920, 0, 1920, 1080, 1.0, 2, false};
  const capture::DisplayInfo retina{0, 0, 1440, 900, 2.0, 3, true};
  // Monitors are in pixels while displays are in points, so the doubled display of 1440 × 900
  // points is paired with a monitor of 2880 × 1800 pixels.
  const std::vector<MonitorPx> two = {{0, 0, 1920, 1080, true}, {1920, 0, 1920, 1080, false}};
  struct Case {
    const char* what;
    capture::DisplayInfo display;
    std::vector<MonitorPx> monitors;
    std::optional<PixelRect> work_area;
    preview::Placement want;
  };
  // The spot lies 340 points left of and 320 above the bottom right corner of the monitor's share
  // of the work area: with the panel, 1920 - 340 = 1580 and 1040 - 320 = 720. On the doubled
  // display the corner is halved first, giving 1440 - 340 = 1100 and 880 - 320 = 560. Without a
  // monitor the spot is 400 above the display's bottom, 1080 - 400 = 680.
  const Case cases[] = {
      {"no work area: the monitor", left, two, std::nullopt, {{1580, 760}, true}},
      {"a panel along the bottom", left, two, PixelRect{0, 0, 3840, 1040}, {{1580, 720}, true}},
      {"the second monitor keeps its own corner", right, two, PixelRect{0, 0, 3840, 1040}, {{3500, 720}, true}},
      {"a work area beside the monitor is ignored",
       left,
       {{0, 0, 1920, 1080, true}},
       PixelRect{2000, 0, 100, 100},
       {{1580, 760}, true}},
      {"points on a doubled display",
       retina,
       {{0, 0, 2880, 1800, true}},
       PixelRect{0, 0, 2880, 1760},
       {{1100, 560}, true}},
      {"no monitor under the display", left, {}, std::nullopt, {{1580, 680}, false}},
  };
  for (const auto& c : cases) {
    auto got = preview::place_for(c.display, c.monitors, c.work_area);
    EXPECT_EQ(got.spot, c.want.spot) << c.what;
    EXPECT_EQ(got.on_monitor, c.want.on_monitor) << c.what;
  }
}

TEST(CardText, StatesLinesAndCounts) {
  EXPECT_TRUE(preview::text_info(std::nullopt).is_null());
  EXPECT_EQ(preview::text_info(preview::TextValue{preview::Reading{}}).dump(),
            R"({"state":"reading","lines":[],"line_count":0,"chars":0})");
  // Text made of blank lines alone is reported as none, even though a text value is present.
  EXPECT_EQ(preview::text_info(preview::TextValue{preview::Text{" \n \r\n", 0, 0}})["state"], "none");
  // Ten lines, the second blank: the first six non-blank ones are listed, tabs as two spaces.
  std::string text = "a\tb\n\n3\r\n4\n5\n6\n7\n8\n9\n10";
  auto j = preview::text_info(preview::TextValue{preview::Text{text, 9, 10}});
  EXPECT_EQ(j["state"], "copied");
  EXPECT_EQ(j["lines"], nlohmann::ordered_json::parse(R"(["a  b","3","4","5","6","7"])"));
  // The count is the 9 handed in with the text, not the six lines listed.
  EXPECT_EQ(j["line_count"], 9);
  EXPECT_EQ(j["chars"], 10);
}

}  // namespace
