// Handlers of the history window's commands: listing, sizes, thumbnails and previews, opening,
// copying, revealing, playing and dragging a capture, deleting with undo, and the captures folder.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::history_page {

Outcome history_items(const Call& call);
Outcome history_sizes(const Call& call);
Outcome history_thumbnail(const Call& call);
Outcome history_preview(const Call& call);
Outcome history_open(const Call& call);
Outcome history_copy(const Call& call);
Outcome history_copy_link(const Call& call);
Outcome history_reveal(const Call& call);
Outcome history_play(const Call& call);
Outcome history_drag(const Call& call);
Outcome history_trash(const Call& call);
Outcome history_untrash(const Call& call);
Outcome history_folder(const Call& call);
Outcome open_captures_folder(const Call& call);
Outcome language_settings_open(const Call& call);

}  // namespace commands::history_page
