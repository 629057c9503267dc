// The capture stream of a recording on Linux: the X11 grab thread, the sound server's monitor
// of the default output and the chosen microphone, all into one serial sample queue.
#pragma once

#include <memory>

#include "record/stream.hpp"

namespace platform {

std::unique_ptr<record::Stream> make_recording_stream(const record::StreamConfig& config);

}  // namespace platform
