// The "Recent Captures" window: made once, re-shown and refreshed by a later request.
#pragma once

#include <expected>
#include <string>

namespace history_window {

inline constexpr int WIDTH_PT = 860;
inline constexpr int HEIGHT_PT = 560;
inline constexpr int MIN_WIDTH_PT = 480;
inline constexpr int MIN_HEIGHT_PT = 320;

// Main thread. Opens the window, or refreshes and brings forward the one that is open.
std::expected<void, std::string> open();

}  // namespace history_window
