// The recording engine: starts the platform's stream and writer, writes every sample under one
// mutex (pauses taken out of the timeline, idle frames repeated, late samples dropped), and
// stops in order: stream, tail hold, writer, microphone mix, index to the front, placement.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "record/channel.hpp"
#include "record/recording.hpp"
#include "record/sample_writer.hpp"
#include "record/samples.hpp"
#include "record/stream.hpp"

namespace record {

using Instant = std::chrono::steady_clock::time_point;
using Now = std::function<Instant()>;

// One pause on the samples' clock: samples taken from `from` until `to` are left out, and
// samples taken after `to` move back by its length. An open pause has no `to` yet.
struct Pause {
  double from = 0;
  std::optional<double> to;
};

// Everything the sample handler and the operations share, behind one mutex. Source times are
// the samples' own times in seconds, on the steady clock; timeline times are source times
// minus the pauses that ended before them. Pauses and the end are judged by the source time of
// a sample, never by when it arrives, so a source that hands its samples over late loses
// nothing before a pause, brings nothing from inside one, and ends where the others end.
struct WriterState {
  std::unique_ptr<SampleWriter> writer;
  bool sound_input = false;
  bool microphone_input = false;
  bool session_started = false;
  std::optional<double> session_start;           // source time
  std::optional<double> session_start_timeline;  // where the file's time zero lies
  bool paused = false;
  std::optional<double> pause_point;   // source time where the current pause began
  double paused_total = 0;             // seconds removed by the pauses that have ended
  std::optional<double> resume_point;  // source time where the last pause ended
  std::vector<Pause> pauses;
  // The source time at which stop was asked: samples taken from then on are left out.
  std::optional<double> end_at;
  // Per lane, where the latest sample to arrive ends (written or not), in source time.
  std::array<std::optional<double>, 3> lane_seen;
  std::optional<Instant> pause_began;
  double paused_wall = 0;
  std::optional<double> written_end;
  std::array<std::optional<double>, 3> lane_last;
  std::optional<Sample> last_frame;
  std::optional<std::int64_t> last_appended;
  std::optional<std::string> stream_failure;
  std::optional<std::string> write_failure;
  std::uint64_t frames = 0;
  std::uint64_t sound_samples = 0;
  std::uint64_t microphone_samples = 0;
  std::uint64_t idle_frames = 0;
  std::uint64_t frames_let_go = 0;  // pictures the writer was too busy to take
  std::uint64_t begun_while_paused = 0;
  std::uint64_t out_of_order = 0;
  bool audio_format_logged = false;
  bool stopped = false;
};

struct Shared {
  std::mutex mu;
  std::condition_variable arrived;  // a sample has arrived
  WriterState state;
};

// A steady-clock instant in seconds: the source time of a sample taken at that instant.
double source_seconds(Instant t);

// The shift of a presentation time in nanoseconds for `paused_total` seconds: rounded half
// away from zero, clamped to the signed 64-bit range, 0 for what is not a number.
std::int64_t shift_ns(double paused_total);

// One sample, as it arrives on the serial queue (takes the lock itself).
void handle(Shared& shared, const Sample& sample);

void pause(Shared& shared, Instant now);
void resume(Shared& shared, Instant now);
double elapsed(Shared& shared, Instant started, Instant now);
bool is_paused(Shared& shared);
std::optional<std::string> failure(Shared& shared);
// The stream stopped with an error.
void stream_stopped(Shared& shared, const std::string& description);

// One wait for a writer to finish: at least 30 s, up to 30 minutes while the file keeps
// changing, and one more minute after it stops changing.
struct FinishWatch {
  struct Missing {
    bool operator==(const Missing&) const = default;
  };
  struct Seen {
    std::uint64_t length = 0;
    std::optional<std::int64_t> mtime_ns;  // unknown equals only unknown
    bool operator==(const Seen&) const = default;
  };
  using Look = std::variant<Missing, Seen>;

  std::filesystem::path file;
  Instant began;
  Instant changed_at;
  Look seen;

  static Look stat(const std::filesystem::path& file);
  static FinishWatch on(std::filesystem::path file, Instant now);
  bool still_finishing(bool writer_writing, Instant now);
};

// How long a stop waits for each thing; the tests shorten them.
struct Timing {
  std::chrono::steady_clock::duration stream_stop = std::chrono::seconds(30);
  std::chrono::steady_clock::duration watch_tick = std::chrono::seconds(1);
  // The last wait for the writer after the watch gave up ends at this much after the finish
  // began: the watch's 30-minute limit plus a minute.
  std::chrono::steady_clock::duration writer_bound = std::chrono::minutes(31);
  std::chrono::steady_clock::duration mix_stall = std::chrono::seconds(20);
  // How long a stop waits for a source whose samples arrive late to hand over what it took
  // before the stop (the sound server's latency, with room to spare).
  std::chrono::steady_clock::duration catch_up = std::chrono::milliseconds(1500);
};

// Marks the end of the recording at `now` and waits, up to `limit` in real time, until every
// sound lane that has delivered anything has delivered what it took before then.
void end_at(Shared& shared, Instant now, std::chrono::steady_clock::duration limit);

// Waits for `done` under a finish watch on `file`; true when the completion arrived.
bool wait_finished(Channel<int>& done, const std::filesystem::path& file, const std::function<bool()>& writing,
                   const Now& now, std::chrono::steady_clock::duration tick);

// What stands in for the platform's recording facilities.
class RecordingPlatform {
 public:
  virtual ~RecordingPlatform() = default;
  virtual bool screen_access() = 0;
  virtual void request_screen_access() = 0;
  // Whether the microphone can be recorded with the stream, and whether it is allowed.
  virtual bool microphone_supported() = 0;
  virtual bool microphone_access() = 0;
  virtual bool clicks_supported() = 0;
  // The display is there; else the capture error's text.
  virtual std::expected<void, std::string> find_display(std::uint32_t id) = 0;
  virtual std::expected<std::unique_ptr<SampleWriter>, std::string> writer(const WriterSpec& spec) = 0;
  virtual std::unique_ptr<Stream> stream(const StreamConfig& config) = 0;
  // Writes `work` with its two sound tracks mixed into one to `scratch`; false when there was
  // nothing to mix.
  virtual std::expected<bool, std::string> mix(const std::filesystem::path& work, const std::filesystem::path& scratch,
                                               std::chrono::steady_clock::duration stall_limit) = 0;
};

inline constexpr const char* MICROPHONE_REFUSED_NOTICE =
    "Recording without your microphone. Allow Kinbolt under Microphone in Settings, Privacy & Security.";

class Engine final : public Recording {
 public:
  struct Parts {
    std::filesystem::path partial;
    std::filesystem::path path;
    std::optional<std::string> notice;
    Instant started;
    std::unique_ptr<Stream> stream;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<RecordingPlatform> platform;
    Now now;
    Timing timing;
  };
  explicit Engine(Parts parts) : p_(std::move(parts)) {}
  ~Engine() override;

  std::expected<std::filesystem::path, RecordError> stop() override;
  double elapsed() override { return record::elapsed(*p_.shared, p_.started, p_.now()); }
  void pause() override { record::pause(*p_.shared, p_.now()); }
  void resume() override { record::resume(*p_.shared, p_.now()); }
  bool is_paused() override { return record::is_paused(*p_.shared); }
  std::optional<std::string> failure() override { return record::failure(*p_.shared); }
  std::optional<std::string> notice() override { return p_.notice; }
  std::uint64_t clicks_seen() override { return p_.stream ? p_.stream->clicks_seen() : 0; }

 private:
  Parts p_;
  std::atomic<bool> stopping_{false};
};

// The microphone mix pass on a finished work file; logs its outcome, never fails the stop.
void mix_microphone(RecordingPlatform& platform, const std::filesystem::path& work,
                    std::chrono::steady_clock::duration stall_limit);

// Starts a recording: blocking, on a worker thread.
std::expected<std::unique_ptr<Recording>, RecordError> start(const RecordingOptions& options,
                                                             std::shared_ptr<RecordingPlatform> platform,
                                                             Timing timing = {}, Now now = {});

}  // namespace record
