// Handlers of the player window's commands, and of `player_open` from the history window and
// the recorder bar.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::player_page {

Outcome player_open(const Call& call);
Outcome player_file(const Call& call);
Outcome player_there(const Call& call);
Outcome player_trash(const Call& call);

}  // namespace commands::player_page
