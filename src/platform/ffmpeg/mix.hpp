// The microphone mix on FFmpeg: the picture packets copied as they are, both sound tracks
// decoded, resampled to 48 kHz stereo signed 16-bit, summed with saturation and encoded to one
// AAC track, written to a scratch file.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace platform::ffmpeg {

// False when the file has fewer than two sound tracks (nothing to mix).
std::expected<bool, std::string> mix_tracks(const std::filesystem::path& work, const std::filesystem::path& scratch,
                                            std::chrono::steady_clock::duration stall_limit);

}  // namespace platform::ffmpeg
