// The countdown before a delayed capture (and before a recording): which one runs, whether it
// was cancelled, one step of it, and its small window at the bottom middle of a monitor. Only
// one countdown runs at a time: it is claimed by a compare-and-swap on RUNNING from NONE.
#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "capture/frame.hpp"
#include "platform/window_look.hpp"

namespace countdown {

inline constexpr std::uint8_t NONE = 0;
inline constexpr std::uint8_t DELAYED = 1;
inline constexpr std::uint8_t RECORDING = 2;
inline std::atomic<std::uint8_t> RUNNING{NONE};
// Set by Escape while a countdown runs; read by the loop every 100 ms.
inline std::atomic<bool> CANCELLED{false};

struct Tick {
  std::uint32_t n = 0;
  std::uint32_t total = 0;
  bool esc = false;
  bool recording = false;
  bool operator==(const Tick&) const = default;
};
nlohmann::ordered_json to_json(const Tick& tick);

inline constexpr std::string_view LABEL = "countdown";
inline constexpr std::string_view TITLE = "Kinbolt countdown";
inline constexpr double WIDTH = 172;
inline constexpr double HEIGHT = 216;
inline constexpr double RADIUS = 20;
// The window's top sits this far above the bottom of the work area.
inline constexpr double RISE = 244;

// "countdown.html?n=3&total=5&esc=1&rec=0".
std::string page_for(const Tick& tick);

// The window's top-left corner in points on a monitor whose work area (pixels) is given.
struct Spot {
  double x = 0;
  double y = 0;
  bool operator==(const Spot&) const = default;
};
Spot spot_in(const platform::PixelRect& work_area, double scale);

// The delay a setting asks for, as counted: 0 counts 1 second, more than 60 counts 60.
std::uint32_t delay_seconds(std::uint32_t setting);

// Main thread. The window is made on the first tick and only hidden afterwards.
void show(const Tick& tick, const std::optional<capture::DisplayInfo>& display);
void place(const std::optional<capture::DisplayInfo>& display);
void hide();

// Any thread: Escape as a global shortcut while the countdown runs; true when it is held.
bool hold_escape();
void release_escape();

}  // namespace countdown
