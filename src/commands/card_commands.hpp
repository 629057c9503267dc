// Handlers of the post-capture card's commands and of copying a text capture again.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::card_cmd {

Outcome preview_info(const Call& call);
Outcome preview_pixels(const Call& call);
Outcome dismiss_preview(const Call& call);
Outcome reveal_capture(const Call& call);
Outcome open_capture_externally(const Call& call);
Outcome drag_capture(const Call& call);
Outcome edit_capture(const Call& call);
Outcome capture_text_again(const Call& call);
Outcome copy_text_again(const Call& call);

}  // namespace commands::card_cmd
