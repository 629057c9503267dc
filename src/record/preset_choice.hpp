// Which x264 preset a recording uses: "veryfast" (smaller files, a sharper picture) where this
// machine's processors keep up with the frame rate with room to spare, "ultrafast" otherwise.
// The figure it goes by is the processor time a short trial took per frame on one thread, which
// other programs' load does not inflate, spread over the processors the recording may use. The
// trial encodes a smaller picture than the recording's, and its time is scaled up by the areas.
#pragma once

#include <algorithm>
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

// The trial's picture: the recording's sides halved until its area is at most `TRIAL_PIXELS`
// (1920x1080 gives 960x540), kept even and at least 16 pixels. A quarter of the pixels costs
// about a quarter of the time; the smaller picture's fixed costs make it read a little dearer
// per pixel, which errs towards "ultrafast".
inline constexpr std::uint64_t TRIAL_PIXELS = 960 * 540;

struct TrialSize {
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  double scale = 1;  // the recording's area over the trial's
};

inline TrialSize trial_size(std::uint32_t width, std::uint32_t height) {
  auto even = [](std::uint32_t v) { return std::max<std::uint32_t>(16, v & ~1u); };
  std::uint32_t w = width, h = height;
  while (static_cast<std::uint64_t>(even(w)) * even(h) > TRIAL_PIXELS && (w > 16 || h > 16)) {
    w /= 2;
    h /= 2;
  }
  TrialSize t{even(w), even(h), 1};
  t.scale = std::max(1.0, static_cast<double>(width) * height / (static_cast<double>(t.width) * t.height));
  return t;
}

inline std::string_view preset_from_trial(const PresetTrial& t) {
  if (!std::isfinite(t.cpu_ms_per_frame) || t.cpu_ms_per_frame <= 0 || t.fps == 0) return "ultrafast";
  double budget_ms = ENCODER_SHARE * 1000.0 * (t.processors == 0 ? 1 : t.processors) / t.fps;
  return t.cpu_ms_per_frame <= budget_ms ? "veryfast" : "ultrafast";
}

}  // namespace record
