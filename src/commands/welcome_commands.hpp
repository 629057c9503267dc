// Handlers of the welcome guide's commands.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::welcome_page {

Outcome welcome_state(const Call& call);
Outcome welcome_allow(const Call& call);
Outcome welcome_try(const Call& call);
Outcome welcome_reopen(const Call& call);
Outcome welcome_finish(const Call& call);

}  // namespace commands::welcome_page
