// Pictures from inside a recording: one poster frame for a thumbnail, and runs of frames
// sampled at a fixed rate for a GIF and its size estimate.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ffmpeg/frame_reader.hpp"
#include "record/clip.hpp"

namespace poster {

using Rgba = platform::ffmpeg::Rgba;
using record::clip::Work;
using record::clip::WorkError;

// Frame k (0 ≤ k < count) of a run is taken at start + k / fps.
struct FrameTimes {
  double start = 0;
  std::uint32_t fps = 1;
  std::uint32_t count = 0;
};

inline constexpr double POSTER_AT_S = 1.0;
inline constexpr std::chrono::seconds LONGEST_WAIT{10};
inline constexpr std::size_t QUEUE_FRAMES = 8;

// The frame at 1.0 s (the last one for a shorter video), no larger than max(edge, 1) pixels
// either way.
std::expected<Rgba, std::string> frame(const std::filesystem::path& video, std::uint32_t edge);

// Called once per frame, in time order, with width × height × 4 RGBA bytes.
using Sink = std::function<std::optional<WorkError>(std::span<const std::uint8_t> rgba)>;

// The frames of a run at exactly width × height, handed to the sink; raises the job's progress
// and stops on its cancel flag.
std::optional<WorkError> frames(const std::filesystem::path& video, const FrameTimes& times, std::uint32_t width,
                                std::uint32_t height, Work& work, const Sink& sink);

// What produces the frames of a run; the file reader, or a stand-in in tests. Called on a
// thread of its own, once per time in order.
using FrameSource = std::function<std::expected<Rgba, std::string>(double seconds)>;
std::optional<WorkError> frames_from(const FrameSource& source, const FrameTimes& times, std::uint32_t width,
                                     std::uint32_t height, Work& work, const Sink& sink,
                                     std::chrono::milliseconds wait = LONGEST_WAIT);

// The pixels at the wanted size with a triangle filter, each dimension on its own; the same
// buffer when the size already fits. Fails when the buffer is shorter than width × 4 × height.
std::expected<std::vector<std::uint8_t>, std::string> sized(std::uint32_t width, std::uint32_t height,
                                                            std::vector<std::uint8_t> pixels,
                                                            std::uint32_t wanted_width, std::uint32_t wanted_height);

}  // namespace poster
