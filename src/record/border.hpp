// The recording border: one transparent window over the recorded display that lets every mouse
// event through and shows only the line round the area, the corner brackets and the clock chip,
// as its page shapes it. The area it shows is kept in `border::Current`.
#pragma once

#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/frame.hpp"
#include "shell/hud_window.hpp"

namespace border {

inline constexpr std::string_view LABEL = "recording-border";

// What the border shows, in points relative to the display's top-left corner.
struct Area {
  double x = 0, y = 0, w = 0, h = 0;
  double screen_w = 0, screen_h = 0;
  double px_w = 0, px_h = 0;  // the video's size, as the engine writes it
  double top_inset = 0;       // the panel band at the top of the display's monitor
  bool counting = false;
  bool operator==(const Area&) const = default;
};
nlohmann::ordered_json to_json(const Area& area);

// The area of a rectangle in global points on a display.
Area area_on(const capture::DisplayInfo& display, const capture::Rect& rect, double top_inset, bool counting);

struct Current {
  std::mutex mutex;
  std::optional<Area> area;
};
void manage_state();

// Main thread. Stores the area, places the (hidden) window over the display and sends the area
// to the page, which shows the window by shaping it.
std::expected<void, std::string> open(const capture::DisplayInfo& display, const capture::Rect& rect, bool counting);
// Main thread: forgets the area and hides the window.
void close();
// The area shown, none while closed.
std::optional<Area> info();
// Shapes the caller's window; dropped while the border is closed.
std::expected<void, std::string> shape(std::string_view caller, std::vector<hud_window::Shown> rects);

}  // namespace border
