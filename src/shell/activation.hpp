// The activation policy: whether the application counts as a tray application or as one with
// windows of its own. It is kept as state that the window openers and the tray consult;
// ordinary windows show in the task bar, small ones never do.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <functional>
#include <string_view>

namespace activation {

enum class Policy { Accessory, Regular };

// The eight ordinary windows, in the order `window_closed` looks for them.
inline constexpr std::array<std::string_view, 8> ORDINARY_LABELS = {
    "editor", "settings", "history", "update", "welcome", "dialog", "player", "report"};

// Asks the main loop to switch the policy.
void request(Policy policy);

// The policy now in force.
Policy current();

// Switches to the regular policy and brings the window back: unminimised, shown, focused.
// Main thread; gives the shell's error.
std::expected<void, std::string> bring_forward(std::string_view label);

// Called when an ordinary window was destroyed: back to accessory when none is left.
void window_closed(const std::function<bool(std::string_view label)>& window_exists);

}  // namespace activation
