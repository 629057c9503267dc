/*
 * Joins the recording engine to the parts that do the work: displays are listed through X11,
 * samples go to the FFmpeg writer, and the stream comes from `make_recording_stream`.
 * `start_recording` hands `record::start` a shared `FfmpegRecording`, and the overrides forward
 * their arguments without keeping any state.
 */
#include "platform/ffmpeg/recording.hpp"

#include "platform/ffmpeg/mix.hpp"
#include "platform/ffmpeg/writer.hpp"
#include "platform/recording_stream.hpp"
#include "platform/x11/area_grabber.hpp"
#include "platform/x11/capture.hpp"

namespace platform {

bool FfmpegRecording::clicks_supported() { return x11::clicks_supported(); }

// Lists the displays afresh on each call and looks for an equal id. A failed listing and an
// unknown id both come back as the capture code's error text.
std::expected<void, std::string> FfmpegRecording::find_display(std::uint32_t id) {
  auto displays = capture::x11::X11Capture().displays();
  if (!displays) return std::unexpected(capture::error_text(displays.error()));
  for (const auto& d : *displays) {
    if (d.id == id) return {};
  }
  return std::unexpected(capture::error_text(capture::CaptureError{capture::NoDisplay{id}}));
}

std::expected<std::unique_ptr<record::SampleWriter>, std::string> FfmpegRecording::writer(
    const record::WriterSpec& spec) {
  return ffmpeg::open_writer(spec);
}

std::unique_ptr<record::Stream> FfmpegRecording::stream(const record::StreamConfig& config) {
  return make_recording_stream(config);
}

std::expected<bool, std::string> FfmpegRecording::mix(const std::filesystem::path& work,
                                                      const std::filesystem::path& scratch,
                                                      std::chrono::steady_clock::duration stall_limit) {
  return ffmpeg::mix_tracks(work, scratch, stall_limit);
}

std::expected<std::unique_ptr<record::Recording>, record::RecordError> start_recording(
    const record::RecordingOptions& options) {
  return record::start(options, std::make_shared<FfmpegRecording>());
}

}  // namespace platform
