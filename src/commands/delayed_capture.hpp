// The delayed capture: a countdown of the configured seconds, shown in the tray's title and in
// the countdown window, then an ordinary area capture. Escape cancels it while it counts.
#pragma once

#include <cstdint>
#include <optional>

#include "capture/countdown.hpp"
#include "capture/frame.hpp"

namespace commands {

// Refused (logged) while a capture or another countdown runs; returns at once.
void trigger_delayed();

// Counts `seconds` down on the caller's thread, one tick a second; true when it ran to the end,
// false when Escape cancelled it (noticed within 100 ms). A display puts the window on its
// monitor and marks the ticks as a recording's.
bool count(std::uint32_t seconds, bool hold_escape, const std::optional<capture::DisplayInfo>& display);

// One step: a tick shows its number in the tray and the window; none clears both.
void set_tray_countdown(const std::optional<countdown::Tick>& tick, const std::optional<capture::DisplayInfo>& display);

}  // namespace commands
