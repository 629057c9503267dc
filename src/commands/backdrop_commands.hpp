// The editor page's commands for the user's own backdrops: reading and saving the kept list, and
// reading and keeping the pictures of picture backdrops. The file work runs on the blocking pool.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::backdrop_cmd {
Outcome backdrops_load(const Call& call);
Outcome backdrops_save(const Call& call);
Outcome backdrop_picture(const Call& call);
Outcome backdrop_picture_put(const Call& call);
}  // namespace commands::backdrop_cmd
