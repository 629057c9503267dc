// Handlers of the GIF commands of the player page: the plan with its size estimate, and the
// export.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::gif_page {

Outcome video_gif_plan(const Call& call);
Outcome video_gif(const Call& call);

}  // namespace commands::gif_page
