// The recording platform of Linux: XShm pictures and PulseAudio sound into an FFmpeg writer,
// and the FFmpeg microphone mix. X11 and PulseAudio ask for no permission, so access is always
// granted here; the refused paths are reached through the engine's tests.
#pragma once

#include <memory>

#include "record/engine.hpp"

namespace platform {

class FfmpegRecording final : public record::RecordingPlatform {
 public:
  bool screen_access() override { return true; }
  void request_screen_access() override {}
  bool microphone_supported() override { return true; }
  bool microphone_access() override { return true; }
  bool clicks_supported() override;
  std::expected<void, std::string> find_display(std::uint32_t id) override;
  std::expected<std::unique_ptr<record::SampleWriter>, std::string> writer(const record::WriterSpec& spec) override;
  std::unique_ptr<record::Stream> stream(const record::StreamConfig& config) override;
  std::expected<bool, std::string> mix(const std::filesystem::path& work, const std::filesystem::path& scratch,
                                       std::chrono::steady_clock::duration stall_limit) override;
};

// Starts a recording on this platform.
std::expected<std::unique_ptr<record::Recording>, record::RecordError> start_recording(
    const record::RecordingOptions& options);

}  // namespace platform
