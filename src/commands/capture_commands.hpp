// Handlers of the capture commands: the overlay pages' commands, the commit and cancel of a
// selection, and starting a capture.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::capture_cmd {

Outcome start_capture(const Call& call);
Outcome start_fullscreen_capture(const Call& call);
Outcome cancel_capture(const Call& call);
Outcome commit_selection(const Call& call);
Outcome overlay_info(const Call& call);
Outcome overlay_show(const Call& call);
Outcome overlay_ready(const Call& call);
Outcome overlay_standing_by(const Call& call);
Outcome overlay_key(const Call& call);
Outcome overlay_copy_color(const Call& call);

}  // namespace commands::capture_cmd
