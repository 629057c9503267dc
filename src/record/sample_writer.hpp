// The platform's MP4 writer as the engine sees it: one input per lane, each with a bounded
// queue in front of its encoder. A full queue is "not ready": the sample is dropped, never
// waited for, so the sample queue never waits for an encoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "record/samples.hpp"

namespace record {

class SampleWriter {
 public:
  virtual ~SampleWriter() = default;
  // The file's time zero: presentation times before it are not written.
  virtual void start_session(std::int64_t pts_ns) = 0;
  virtual bool has_input(Lane lane) const = 0;
  virtual bool ready(Lane lane) = 0;
  // Queues a sample at its timeline time; false when the input refuses it.
  virtual bool append(Lane lane, const Sample& sample) = 0;
  virtual void end_session(std::int64_t pts_ns) = 0;
  virtual void mark_finished(Lane lane) = 0;
  // Drains the encoders and closes the file on a thread of its own; `done` is called once.
  virtual void finish(std::function<void()> done) = 0;
  // Still writing: finish has not completed.
  virtual bool writing() = 0;
  // What went wrong, once something has.
  virtual std::optional<std::string> error() = 0;
};

// What the writer is asked to make.
struct WriterSpec {
  std::filesystem::path file;
  std::uint32_t width = 2;
  std::uint32_t height = 2;
  std::uint32_t fps = 30;
  bool hevc = false;
  bool sound = false;       // a stereo track of the computer's sound
  bool microphone = false;  // a mono track of the microphone
};

}  // namespace record
