// Handlers of the video tools' commands: trimming a recording and cancelling a video's job.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::video_page {

Outcome video_work_cancel(const Call& call);
Outcome video_trim(const Call& call);

}  // namespace commands::video_page
