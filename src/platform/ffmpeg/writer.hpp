// The MP4 writer of recordings on FFmpeg: libx264 without B-frames and a key frame at least
// every 2 s (BGRA → I420 through libyuv, tagged BT.601), AAC at 48 kHz and 128 kbit/s, and the
// index at the end. Each input is a bounded queue in front of its own encoder thread; pictures
// are converted on a thread of their own and may then wait for the encoder for about a second.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "record/sample_writer.hpp"

namespace platform::ffmpeg {

std::expected<std::unique_ptr<record::SampleWriter>, std::string> open_writer(const record::WriterSpec& spec);

// The x264 preset this machine keeps up with at this size and rate: "veryfast" when a short
// trial shows the processors keep up, else "ultrafast". Measured once per size and rate.
std::string preset_for(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

}  // namespace platform::ffmpeg
