/*
 * Runs a cancellable countdown on a thread of its own and then triggers an ordinary capture. The
 * shared countdown state ties the steps together: RUNNING admits one countdown at a time, and
 * CANCELLED is polled by count and read again before the trigger. Ticks are set from the counting
 * thread, while the countdown window is shown and hidden by tasks posted to the main thread.
 */
#include "commands/delayed_capture.hpp"

#include <chrono>
#include <thread>

#include "capture/session.hpp"
#include "commands/capture_road.hpp"
#include "diag/diag.hpp"
#include "settings/store.hpp"
#include "shell/tray.hpp"
#include "util/main_thread.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"

namespace commands {

namespace {
constexpr std::chrono::milliseconds STEP{100};
constexpr int STEPS_A_SECOND = 10;
}  // namespace

void trigger_delayed() {
  if (registry::get<session::Session>().phase() != session::SessionPhase::Idle) {
    diag::log("delayed capture requested while one is in flight — ignoring");
    return;
  }
  auto none = countdown::NONE;
  if (!countdown::RUNNING.compare_exchange_strong(none, countdown::DELAYED)) {
    diag::log("delayed capture requested while a countdown is running; ignoring");
    return;
  }
  // Cleared only after RUNNING is won, so a refused request cannot wipe out the cancellation of
  // the countdown that is running.
  countdown::CANCELLED = false;
  auto delay = countdown::delay_seconds(settings::load().general.capture_delay_seconds);
  threads::spawn_detached("delayed capture", [delay] {
    (void)count(delay, true, std::nullopt);
    countdown::RUNNING = countdown::NONE;
    // Reads and resets the flag in one step; this decides the outcome, so count's result is not
    // needed.
    if (!countdown::CANCELLED.exchange(false)) trigger(session::Mode::Capture);
  });
}

// With 3 seconds the ticks are 3, 2 and 1, each lasting ten sleeps of 100 ms; with 0 no tick is
// shown and only the clearing runs.
bool count(std::uint32_t seconds, bool hold_escape, const std::optional<capture::DisplayInfo>& display) {
  bool esc = hold_escape && countdown::hold_escape();
  for (std::uint32_t left = seconds; left > 0 && !countdown::CANCELLED; --left) {
    set_tray_countdown(countdown::Tick{left, seconds, esc, display.has_value()}, display);
    for (int i = 0; i < STEPS_A_SECOND && !countdown::CANCELLED; ++i) std::this_thread::sleep_for(STEP);
  }
  set_tray_countdown(std::nullopt, display);
  if (esc) countdown::release_escape();
  return !countdown::CANCELLED;
}

void set_tray_countdown(const std::optional<countdown::Tick>& tick,
                        const std::optional<capture::DisplayInfo>& display) {
  if (!tick) {
    tray::set_tray_title(std::nullopt, false);
    (void)main_thread::post([] { countdown::hide(); });
    return;
  }
  tray::set_tray_title(std::to_string(tick->n), false);
  (void)main_thread::post([tick = *tick, display] { countdown::show(tick, display); });
}

}  // namespace commands
