// The recording commands' platform pieces, put in place by the setup step.
#pragma once

namespace setup {

// Registers the recorder's and the border's shared state and fills in the recording worlds.
void install_recording();

}  // namespace setup
