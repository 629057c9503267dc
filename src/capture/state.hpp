// The capture subsystem's shared state, registered once at start-up.
#pragma once

namespace capture {

// Registers the capture session, the last selection, the current capture record and the
// recognised-text slot (each only once, so tests may call it repeatedly).
void manage_state();

}  // namespace capture
