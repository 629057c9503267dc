/*
 * Reads one source through PulseAudio's blocking simple API and hands each chunk on as a timed
 * sample. open() connects on the caller's thread, fills the Tap and only then starts the thread,
 * which loops in run() until stopping_ is set or a read fails. Both callbacks run on that thread,
 * so stop(), which joins it, must not be called from them.
 */
#include "platform/pulse/tap.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "platform/pulse/library.hpp"
#include "util/threads.hpp"

namespace platform::pulse {

namespace {
constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t CHUNK_FRAMES = 960;  // 20 ms
// How far the counted time may drift from the clock before it is set again.
constexpr std::int64_t DRIFT_NS = 60000000;
}  // namespace

std::int64_t clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Tap::Connection {
  const Library* pa = nullptr;
  pa_simple* simple = nullptr;
  // Runs after ~Tap has joined the thread, so no read is still using the stream when it is freed.
  ~Connection() {
    if (simple != nullptr) pa->simple_free(simple);
  }
};

std::expected<std::unique_ptr<Tap>, std::string> Tap::open(std::optional<std::string> source, std::uint32_t channels,
                                                           record::Lane lane, Deliver deliver, Failed failed) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, RATE, static_cast<std::uint8_t>(channels)};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // Asks for fragments of one chunk: 960 frames of 2 channels at 2 bytes are 3840 bytes, in mono
  // 1920.
  attr.fragsize = CHUNK_FRAMES * channels * 2;
  auto lib = library();
  if (!lib) return std::unexpected("the sound server could not be reached: " + lib.error());
  const Library& pa = **lib;
  int error = 0;
  pa_simple* s =
      pa.simple_new(nullptr, "Kinbolt", PA_STREAM_RECORD, source ? source->c_str() : nullptr,
                    lane == record::Lane::Sound ? "computer sound" : "microphone", &spec, nullptr, &attr, &error);
  if (s == nullptr)
    return std::unexpected(std::string("the sound server refused the recording: ") + pa.strerror(error));
  std::unique_ptr<Tap> tap(new Tap());
  tap->connection_ = std::make_unique<Connection>();
  tap->connection_->pa = &pa;
  tap->connection_->simple = s;
  tap->channels_ = channels;
  tap->lane_ = lane;
  tap->deliver_ = std::move(deliver);
  tap->failed_ = std::move(failed);
  // The thread keeps a plain pointer: the Tap stays at its heap address when the unique_ptr is
  // moved to the caller.
  Tap* raw = tap.get();
  tap->thread_ = threads::spawn(lane == record::Lane::Sound ? "computer sound" : "microphone", [raw] { raw->run(); });
  return tap;
}

Tap::~Tap() { stop(); }

void Tap::stop() {
  // The flag is looked at between chunks, so the join waits for the read under way to return.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void Tap::run() {
  const std::size_t bytes = CHUNK_FRAMES * channels_ * 2;
  const std::int64_t chunk_ns = static_cast<std::int64_t>(CHUNK_FRAMES) * 1000000000 / RATE;
  std::optional<std::int64_t> next;  // the counted start of the next chunk
  while (!stopping_) {
    auto payload = std::make_shared<record::Payload>();
    payload->bytes.resize(bytes);
    payload->sound = record::SoundFormat{RATE, channels_, 16, 0xC, channels_ * 2};
    int error = 0;
    const Library& pa = *connection_->pa;
    if (pa.simple_read(connection_->simple, payload->bytes.data(), bytes, &error) < 0) {
      if (!stopping_) failed_(std::string("the sound server stopped answering: ") + pa.strerror(error));
      return;
    }
    // The chunk's first sample was taken its length plus the server's latency ago. Chunks are
    // timed by counting samples, so the sound has no seams, unless the count drifts too far.
    pa_usec_t latency = pa.simple_get_latency(connection_->simple, &error);
    // With 20 ms chunks and 5 ms of latency the first sample is 25 ms old. If the count stands at
    // 100 ms, a heard time of 130 ms keeps it there, while 170 ms is off by more than 60 and sets
    // it to 170.
    std::int64_t heard = clock_ns() - chunk_ns - static_cast<std::int64_t>(latency) * 1000;
    if (!next || std::llabs(*next - heard) > DRIFT_NS) next = heard;
    record::Sample s;
    s.type = static_cast<int>(lane_);
    s.pts_ns = *next;
    s.duration_ns = chunk_ns;
    s.payload = std::move(payload);
    *next += chunk_ns;
    deliver_(std::move(s));
  }
}

}  // namespace platform::pulse
