// Handlers of the dialog page's commands and of the small windows' fade commands.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::dialog {

Outcome dialog_spec(const Call& call);
Outcome dialog_shown(const Call& call);
Outcome dialog_answer(const Call& call);
Outcome dialog_more(const Call& call);

// Fades the calling window out, leaving it in place.
Outcome hud_fade_out(const Call& call);

}  // namespace commands::dialog
