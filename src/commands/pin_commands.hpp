// Handlers of the pin windows' commands and of pinning from the card; the tray's "Pin Last
// Capture" comes through `pin_last`.
#pragma once

#include <expected>
#include <string>

#include "commands/dispatch.hpp"

namespace commands::pin_cmd {

inline constexpr std::string_view NOT_NEWEST = "That capture isn’t the newest any more.";

Outcome pin_capture(const Call& call);
Outcome pin_info(const Call& call);
Outcome pin_pixels(const Call& call);
Outcome pin_shown(const Call& call);
Outcome pin_opacity(const Call& call);
Outcome pin_resize(const Call& call);
Outcome pin_copy(const Call& call);
Outcome pin_edit(const Call& call);
Outcome pin_close(const Call& call);

// Main thread: pins the current capture.
std::expected<void, std::string> pin_last();

}  // namespace commands::pin_cmd
