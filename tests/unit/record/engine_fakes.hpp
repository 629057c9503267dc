// A deterministic stream and writer for the engine's rules: the test delivers every sample
// itself, and the writer records what it was given.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/engine.hpp"
#include "test_support.hpp"

namespace engine_fakes {

// One accepted sample. The payload is a bare address that keeps nothing alive, so compare it to
// tell pictures apart but do not read through it.
struct Appended {
  record::Lane lane;
  std::int64_t pts_ns;
  const record::Payload* payload;
};

// Shared between the test and the FakeWriter, so a test can change the writer's behaviour in the
// middle of a recording and still read the results after the engine has destroyed the writer.
struct WriterLog {
  std::optional<std::int64_t> session;
  std::vector<Appended> appended;
  std::optional<std::int64_t> session_end;
  std::vector<record::Lane> finished_lanes;
  bool finish_called = false;
  std::map<record::Lane, bool> not_ready;
  std::map<record::Lane, bool> refuse;
  std::optional<std::string> error;
  // When set, `finish` still writes the file but does not call back, and `writing` keeps reporting
  // true.
  bool never_finishes = false;
  std::string file_contents = "written";
  record::WriterSpec spec;

  // Times in the order of appending, not sorted, so a test can see the order the engine chose.
  std::vector<std::int64_t> times(record::Lane lane) const {
    std::vector<std::int64_t> out;
    for (const auto& a : appended) {
      if (a.lane == lane) out.push_back(a.pts_ns);
    }
    return out;
  }
};

class FakeWriter : public record::SampleWriter {
 public:
  explicit FakeWriter(std::shared_ptr<WriterLog> log) : log_(std::move(log)) {}
  void start_session(std::int64_t pts) override { log_->session = pts; }
  bool has_input(record::Lane) const override { return true; }
  // A lane the test never mentioned counts as ready, because the map lookup creates it as false.
  bool ready(record::Lane lane) override { return !log_->not_ready[lane]; }
  bool append(record::Lane lane, const record::Sample& s) override {
    // A refused sample leaves no trace in the log, so `appended` holds accepted samples only.
    if (log_->refuse[lane]) return false;
    log_->appended.push_back({lane, s.pts_ns, s.payload.get()});
    return true;
  }
  void end_session(std::int64_t pts) override { log_->session_end = pts; }
  void mark_finished(record::Lane lane) override { log_->finished_lanes.push_back(lane); }
  // The file is on disk before `done` runs, and `done` runs inside this call, so the engine must
  // cope with a finish that completes at once.
  void finish(std::function<void()> done) override {
    log_->finish_called = true;
    test_support::write_file(log_->spec.file, log_->file_contents);
    if (!log_->never_finishes) done();
  }
  bool writing() override { return log_->never_finishes; }
  std::optional<std::string> error() override { return log_->error; }

 private:
  std::shared_ptr<WriterLog> log_;
};

// Keeps the engine's callbacks in public members, so samples and failures arrive exactly when the
// test calls them, on the test's own thread. Both can be called only after `start`.
class FakeStream : public record::Stream {
 public:
  void start(OnSample on_sample, OnStopped on_stopped,
             std::function<void(std::optional<std::string>)> started) override {
    deliver = std::move(on_sample);
    fail = std::move(on_stopped);
    started(start_error);
  }
  void stop(std::function<void(std::optional<std::string>)> stopped) override {
    ++stops;
    // Runs before `stopped` is reported, so these samples reach the engine while its stop is still
    // under way.
    if (on_stop) on_stop();  // what a stream still hands over while it stops
    stopped(stop_error);
  }
  OnSample deliver;
  OnStopped fail;
  std::function<void()> on_stop;
  std::optional<std::string> start_error;
  std::optional<std::string> stop_error;
  int stops = 0;
};

struct FakePlatform : record::RecordingPlatform {
  bool access = true;
  bool granted_on_request = false;
  bool microphone_allowed = true;
  std::optional<std::string> display_error;
  std::optional<std::string> writer_error;
  std::optional<std::string> stream_start_error;
  std::shared_ptr<WriterLog> writer_log = std::make_shared<WriterLog>();
  // Not owned: the engine holds the stream, and this pointer is good only as long as it does.
  FakeStream* stream_made = nullptr;
  record::StreamConfig config;
  int mixes = 0;
  std::function<std::expected<bool, std::string>(const std::filesystem::path&, const std::filesystem::path&)> mixer;

  bool screen_access() override { return access; }
  void request_screen_access() override { access = granted_on_request; }
  bool microphone_supported() override { return true; }
  bool microphone_access() override { return microphone_allowed; }
  bool clicks_supported() override { return false; }
  std::expected<void, std::string> find_display(std::uint32_t) override {
    if (display_error) return std::unexpected(*display_error);
    return {};
  }
  std::expected<std::unique_ptr<record::SampleWriter>, std::string> writer(const record::WriterSpec& spec) override {
    if (writer_error) return std::unexpected(*writer_error);
    // Has to be stored before the writer finishes, since `finish` takes the file's path from it.
    writer_log->spec = spec;
    return std::make_unique<FakeWriter>(writer_log);
  }
  std::unique_ptr<record::Stream> stream(const record::StreamConfig& c) override {
    config = c;
    auto s = std::make_unique<FakeStream>();
    s->start_error = stream_start_error;
    stream_made = s.get();
    return s;
  }
  // Without a `mixer` it reports false and writes nothing; the calls are counted either way, so a
  // test can also prove that no mix was tried.
  std::expected<bool, std::string> mix(const std::filesystem::path& work, const std::filesystem::path& scratch,
                                       std::chrono::steady_clock::duration) override {
    ++mixes;
    if (mixer) return mixer(work, scratch);
    return false;
  }
};

}  // namespace engine_fakes
