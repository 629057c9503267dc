// Which x264 preset a recording uses: "veryfast" (smaller files, a sharper picture) where this
// machine's processors keep up with the frame rate with room to spare, "ultrafast" otherwise.
// The figure it goes by is the processor time a short trial took per frame on one thread, which
// other programs' load does not inflate, spread over the processors the recording may use.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace record {

struct PresetTrial {
  double cpu_ms_per_frame = 0;  // processor time a frame took, all on one thread
  unsigned processors = 1;      // processors this process may run on
  std::uint32_t fps = 30;
};

// The share of the processors the encoder may take; the rest is for the grab, the conversion,
// the sound and the desktop.
inline constexpr double ENCODER_SHARE = 0.7;

inline std::string_view preset_from_trial(const PresetTrial& t) {
  if (!std::isfinite(t.cpu_ms_per_frame) || t.cpu_ms_per_frame <= 0 || t.fps == 0) return "ultrafast";
  double budget_ms = ENCODER_SHARE * 1000.0 * (t.processors == 0 ? 1 : t.processors) / t.fps;
  return t.cpu_ms_per_frame <= budget_ms ? "veryfast" : "ultrafast";
}

}  // namespace record
