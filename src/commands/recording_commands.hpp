// Handlers of the recording commands: starting from the overlay or the bar, the stop lifecycle
// the recorder bar drives, the bar's size, the border's area and shape, and the microphone
// settings.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::recording_cmd {

Outcome commit_recording(const Call& call);
Outcome restart_recording(const Call& call);
Outcome stop_recording(const Call& call);
Outcome discard_recording(const Call& call);
Outcome recording_status(const Call& call);
Outcome toggle_recording_pause(const Call& call);
Outcome recorder_dismiss_result(const Call& call);
Outcome recorder_fit(const Call& call);
Outcome border_info(const Call& call);
Outcome border_shape(const Call& call);
Outcome microphone_settings_open(const Call& call);

}  // namespace commands::recording_cmd
