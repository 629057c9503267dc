/*
 * Carries a recording from its start to a finished file. `start` checks access, opens the writer
 * and the stream, and ties the stream's callbacks to `handle`, which places each sample against
 * the pauses and appends it to its lane. Pause, resume, elapsed time and failure work on that same
 * `WriterState`, guarded by the one mutex in `Shared`. `Engine::stop` first fixes the end by
 * source time, then stops the stream, closes the lanes and waits for the writer, because the mix,
 * the index move and the placement need a work file nobody is still writing.
 */
#include "record/engine.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <system_error>

#include "diag/diag.hpp"
#include "record/faststart.hpp"
#include "record/work_files.hpp"

namespace fs = std::filesystem;

namespace record {

const char* lane_name(Lane lane) {
  switch (lane) {
    case Lane::Screen:
      return "video";
    case Lane::Sound:
      return "audio";
    case Lane::Microphone:
      return "microphone";
  }
  return "unknown";
}

// Gives an even pixel count of at least 2. For example 100.5 points at scale 1.5 make 150.75,
// which rounds to 151 and becomes 150 once the lowest bit is cleared.
std::uint32_t pixels(double points, double scale) {
  double v = std::round(points * scale);  // half away from zero
  // Written as a negation so that NaN lands here too; casting NaN, a negative or a too large value
  // to an unsigned integer would be undefined.
  if (!(v >= 0)) v = 0;
  if (v > 4294967295.0) v = 4294967295.0;
  auto n = static_cast<std::uint32_t>(v);
  if (n < 3) n = 2;
  return n & ~1u;
}

std::int64_t shift_ns(double paused_total) {
  double v = std::round(1e9 * paused_total);
  // NaN compares false with both limits below and would reach the cast, so it is sorted out first.
  if (std::isnan(v)) return 0;
  // The literal is not representable as a double and becomes 2^63, one past the largest 64-bit
  // value, hence `>=` rather than `>`.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

double source_seconds(Instant t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

namespace {

double seconds(std::int64_t ns) { return static_cast<double>(ns) / 1e9; }
double seconds_between(Instant a, Instant b) { return std::chrono::duration<double>(b - a).count(); }

// Where a sample taken at source time `s` stands against the pauses: taken during one, or
// moved back by the length of those that ended before it.
struct Placing {
  bool in_pause = false;
  bool pause_over = false;  // the pause it was taken in has ended
  // Seconds to take off the sample's time. When `in_pause` is set the sum covers just the pauses
  // before that one, and `handle` does not use it.
  double shift = 0;
};

// A pause covers its start but not its end. With pauses 10 to 12 and 20 to 25, a sample at 15
// moves back by 2, one at 22 is left out, and one at 25 is kept and moves back by 7. An open pause
// takes in everything from its start on, so `*pause.to` in the sum is reached only when it has a
// value.
Placing place_in_pauses(const WriterState& st, double s) {
  Placing p;
  for (const auto& pause : st.pauses) {
    if (s < pause.from) continue;
    if (!pause.to || s < *pause.to) {
      p.in_pause = true;
      p.pause_over = pause.to.has_value();
      return p;
    }
    p.shift += *pause.to - pause.from;
  }
  return p;
}

}  // namespace

// Runs wholly under the lock from the state check to the counters, so `pause`, `end_at` and the
// stop see a sample either fully dealt with or not at all. The checks go from the cheapest reason
// to drop a sample to the writer itself, and only a successful append moves the lane's last time.
void handle(Shared& shared, const Sample& sample) {
  if (!sample.data_ready) return;
  std::lock_guard lock(shared.mu);
  WriterState& st = shared.state;
  // Once the stop has set this the lanes get marked finished, and nothing may be appended after
  // that.
  if (st.stopped) return;
  const double s = seconds(sample.pts_ns);
  // Arrival is noted before the checks for end, pause and session, because `end_at` waits for how
  // far a source has delivered, not for what was written. A sample dropped further down must still
  // wake it.
  if (sample.type >= 0 && sample.type <= 2) {
    double d = sample.duration_ns > 0 ? seconds(sample.duration_ns) : 0;
    auto& seen = st.lane_seen[static_cast<std::size_t>(sample.type)];
    // The furthest end is kept, so a sample arriving out of order cannot move the lane back.
    seen = seen ? std::max(*seen, s + d) : s + d;
    shared.arrived.notify_all();
  }
  // Taken after the stop was asked: not part of the recording.
  if (st.end_at && s >= *st.end_at) return;

  // Pauses by the sample's own time: taken during a pause, it is left out; taken after one,
  // it moves back by the pauses before it, so the file has no hole.
  const Placing placing = place_in_pauses(st, s);
  if (placing.in_pause) {
    // Counted when it comes after its pause has ended: a source that hands over late.
    if (placing.pause_over) ++st.begun_while_paused;
    return;
  }
  const std::int64_t shift = shift_ns(placing.shift);

  // Other types have no slot in the three-lane arrays used below.
  if (sample.type < 0 || sample.type > 2) return;
  const Lane lane = sample.lane();
  // Only a complete picture opens the session, so sound that comes before it has no file time to
  // stand on.
  if (lane != Lane::Screen && !st.session_started) return;

  std::optional<Sample> repeat;
  if (lane == Lane::Screen) {
    // An incomplete screen sample brings no new picture: the last one written is repeated at this
    // sample's time. Before there is one, nothing can be repeated and the sample is just counted.
    if (!sample.complete) {
      ++st.idle_frames;
      if (!st.last_frame) return;
      repeat = retimed(*st.last_frame, sample.pts_ns - shift);
    } else if (!st.session_started) {
      // The file starts at this frame's place on the timeline (a pause before it has moved
      // the timeline already).
      std::int64_t at = sample.pts_ns - shift;
      st.writer->start_session(at);
      st.session_started = true;
      // Kept in source time for the comparison with later samples; the next field holds the same
      // moment on the timeline, with earlier pauses taken out.
      st.session_start = s;
      st.session_start_timeline = seconds(at);
      diag::log(fmt::format("session opened at {:.6f}s", s));
    }
  } else if (lane == Lane::Sound) {
    if (!st.audio_format_logged) {
      // Set before the payload is looked at, so the format is considered for the first sound
      // sample only, whether or not it describes its sound.
      st.audio_format_logged = true;
      if (sample.payload && sample.payload->sound) {
        const auto& f = *sample.payload->sound;
        diag::log(fmt::format("audio arriving as {} Hz, {} ch, {} bits, flags {:#x}, {} bytes/frame", f.sample_rate,
                              f.channels, f.bits, f.flags, f.bytes_per_frame));
      }
    }
    if (!st.sound_input) return;
  } else if (!st.microphone_input) {
    return;
  }

  // Sound can be taken before the first picture yet arrive after it; it would lie before the
  // file's time zero.
  if (st.session_start && *st.session_start > s) return;
  const double t = s - placing.shift;
  auto& last = st.lane_last[static_cast<std::size_t>(lane)];
  // Times within a lane must rise strictly, so an equal time is dropped as well. Only the first
  // three cases are logged, while the counter goes on for the summary at the stop.
  if (last && *last >= t) {
    ++st.out_of_order;
    if (st.out_of_order <= 3) {
      diag::log(fmt::format("dropped an out-of-order {} sample: {:.6f}s after {:.6f}s", lane_name(lane), t, *last));
    }
    return;
  }
  // A busy writer costs the sample, since waiting here would hold the lock against everyone else.
  // `last` stays as it was, so the next sample is judged against what was really written.
  if (!st.writer->ready(lane)) {
    if (lane == Lane::Screen) ++st.frames_let_go;
    return;
  }
  // A repeat already has the shifted time and must not be shifted twice. With no shift the sample
  // goes in with its own times.
  Sample buffer = repeat ? *repeat : shift != 0 ? retimed(sample, sample.pts_ns - shift) : sample;
  if (!st.writer->append(lane, buffer)) {
    // The first refusal is kept for `failure`; later ones would hide the cause. Later samples are
    // still offered to the writer.
    if (!st.write_failure) {
      std::string why = st.writer->error().value_or("the writer reported no error");
      diag::log(fmt::format("{} append refused: {}", lane_name(lane), why));
      st.write_failure = fmt::format("{}: {}", lane_name(lane), why);
    }
    return;
  }
  // Timeline time in nanoseconds of the latest append on whichever lane; the stop ends the session
  // there.
  st.last_appended = buffer.pts_ns;
  last = t;
  double d = sample.duration_ns > 0 ? seconds(sample.duration_ns) : 0;
  // This is source time, unlike `last`, which is timeline time; the two must not be compared once
  // a pause has ended.
  st.written_end = st.written_end ? std::max(*st.written_end, s + d) : s + d;
  switch (lane) {
    case Lane::Screen:
      // The sample is kept with its own time, not the shifted one. A repeat needs no storing, as
      // it shows this same picture.
      if (!repeat) st.last_frame = sample;
      ++st.frames;
      break;
    case Lane::Sound:
      ++st.sound_samples;
      break;
    case Lane::Microphone:
      ++st.microphone_samples;
      break;
  }
}

// Opens a pause with no end, so `handle` leaves out what is taken from `now` on while samples
// taken earlier still go in when they arrive late. A second pause, or one after the stop was
// asked, changes nothing.
void pause(Shared& shared, Instant now) {
  std::lock_guard lock(shared.mu);
  auto& st = shared.state;
  if (st.paused || st.stopped || st.end_at) return;
  st.paused = true;
  st.pause_began = now;
  st.pause_point = source_seconds(now);
  st.pauses.push_back(Pause{*st.pause_point, std::nullopt});
  diag::log("recording paused");
}

// Closes the open pause and settles two sums: `paused_wall` for the elapsed time shown, and the
// pause's own `to`, from which `place_in_pauses` works out the shift.
void resume(Shared& shared, Instant now) {
  std::lock_guard lock(shared.mu);
  auto& st = shared.state;
  if (!st.paused) return;
  st.paused = false;
  if (st.pause_began) {
    st.paused_wall += seconds_between(*st.pause_began, now);
    st.pause_began.reset();
  }
  diag::log("recording resumed");
  if (st.pauses.empty() || st.pauses.back().to) return;
  Pause& p = st.pauses.back();
  // The end is held at or after the start, so the length cannot be negative and no sample is moved
  // forward in time.
  p.to = std::max(p.from, source_seconds(now));
  const double gap = *p.to - p.from;
  st.paused_total += gap;
  st.resume_point = p.to;
  st.pause_point.reset();
  diag::log(fmt::format("resumed after {:.2f}s paused", gap));
}

void end_at(Shared& shared, Instant now, std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(shared.mu);
  auto& st = shared.state;
  // The first call fixes the end; a later one only waits again.
  if (!st.end_at) st.end_at = source_seconds(now);
  const double end = *st.end_at;
  // A pause in force at the stop has left out everything after its start already.
  const double due = st.pause_point ? std::min(end, *st.pause_point) : end;
  // A sound lane that has never delivered anything is not waited for, or a silent device would
  // cost the whole limit. With the stop at 60.0 and sound seen up to 59.4 the wait goes on; a
  // sample ending at 60.01 settles it.
  auto caught_up = [&] {
    for (std::size_t lane : {1u, 2u}) {
      bool recorded = lane == 1 ? st.sound_input : st.microphone_input;
      if (recorded && st.lane_seen[lane] && *st.lane_seen[lane] < due) return false;
    }
    return true;
  };
  // The wait gives the mutex up, which lets `handle` write the late samples meanwhile. Running out
  // of time is logged and the stop goes on.
  if (!shared.arrived.wait_for(lock, limit, caught_up)) {
    diag::log(fmt::format("a sound source did not catch up with the stop within {} ms",
                          std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
  }
}

// Stands still during a pause. Started at 0, with 5 s of ended pauses and one open since 20, it
// gives 30 - 5 - 10 = 15 at 30.
double elapsed(Shared& shared, Instant started, Instant now) {
  std::lock_guard lock(shared.mu);
  auto& st = shared.state;
  double e = seconds_between(started, now) - st.paused_wall;
  if (st.paused && st.pause_began) e -= seconds_between(*st.pause_began, now);
  return std::max(0.0, e);
}

bool is_paused(Shared& shared) {
  std::lock_guard lock(shared.mu);
  return shared.state.paused;
}

// A stopped stream takes precedence over a refused append when both have happened.
std::optional<std::string> failure(Shared& shared) {
  std::lock_guard lock(shared.mu);
  auto& st = shared.state;
  if (st.stream_failure) return st.stream_failure;
  if (st.write_failure) return "the recording could not be written (" + *st.write_failure + ")";
  return std::nullopt;
}

void stream_stopped(Shared& shared, const std::string& description) {
  diag::log("recording stream stopped: " + description);
  std::lock_guard lock(shared.mu);
  if (!shared.state.stream_failure) shared.state.stream_failure = description;
}

// ------------------------------------------------------------------ finish watch

FinishWatch::Look FinishWatch::stat(const fs::path& file) {
  struct stat st {};
  // A failed look counts as missing, so the file appearing or vanishing is itself a change to the
  // watch.
  if (::stat(file.c_str(), &st) != 0) return Missing{};
  Seen seen{static_cast<std::uint64_t>(st.st_size), std::nullopt};
  // With the time of change in nanoseconds, a write that leaves the length alone still shows.
  seen.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return seen;
}

FinishWatch FinishWatch::on(fs::path file, Instant now) {
  auto seen = stat(file);
  return FinishWatch{std::move(file), now, now, seen};
}

// The first 30 s are granted whatever the file does. After that the writer must still be writing,
// the total must be under 1800 s and the last change under 60 s ago. A file that last changed at
// 100 s is given up at 160 s. A change is noticed only when this is called, so it has to be called
// regularly.
bool FinishWatch::still_finishing(bool writer_writing, Instant now) {
  auto look = stat(file);
  if (look != seen) {
    seen = look;
    changed_at = now;
  }
  auto b = std::chrono::duration_cast<std::chrono::seconds>(now - began).count();
  auto c = std::chrono::duration_cast<std::chrono::seconds>(now - changed_at).count();
  return b < 30 || (writer_writing && b < 1800 && c < 60);
}

// The file is looked at after each tick without a message. False means the watch gave up or the
// channel closed; the stop may then wait on the same channel again.
bool wait_finished(Channel<int>& done, const fs::path& file, const std::function<bool()>& writing, const Now& now,
                   std::chrono::steady_clock::duration tick) {
  auto watch = FinishWatch::on(file, now());
  for (;;) {
    auto got = done.wait_for(tick);
    if (got == Channel<int>::Got::Message) return true;
    if (got == Channel<int>::Got::Closed) return false;
    if (!watch.still_finishing(writing(), now())) return false;
  }
}

// ------------------------------------------------------------------ stop

Engine::~Engine() {
  // `stop` sets the flag before it ends the stream itself, so the stream is not stopped a second
  // time here.
  if (!stopping_.load() && p_.stream) {
    // Dropped without a stop (a failed start's caller, a discard): end the producers.
    Channel<int> stopped;
    p_.stream->stop([&stopped](std::optional<std::string>) { stopped.send(0); });
    (void)stopped.wait_for(p_.timing.stream_stop);
  }
}

// The mix goes to a scratch file that replaces the work file only when complete, so after a
// failure the stop can go on with the two-track recording.
void mix_microphone(RecordingPlatform& platform, const fs::path& work,
                    std::chrono::steady_clock::duration stall_limit) {
  auto began = std::chrono::steady_clock::now();
  auto fail = [](const std::string& why) {
    diag::log("the sound was not mixed, the recording keeps its two tracks: " + why);
  };
  if (auto owned = own_partial(work); !owned) return fail("could not open it: " + owned.error().text);
  fs::path scratch = scratch_beside(work, MIX_PREFIX);
  std::error_code ec;
  // Clears what an earlier attempt may have left; its absence is no error, so the code is ignored.
  fs::remove(scratch, ec);
  auto mixed = platform.mix(work, scratch, stall_limit);
  if (!mixed) {
    fs::remove(scratch, ec);
    return fail(mixed.error());
  }
  // Nothing to mix is not a failure: the scratch file goes and nothing is logged.
  if (!*mixed) {
    fs::remove(scratch, ec);
    return;
  }
  auto size = fs::file_size(scratch, ec);
  if (ec || size == 0) {
    fs::remove(scratch, ec);
    return fail("the mixed copy came out empty");
  }
  // The rename swaps the copy in as one step, so the name stands for either the old file or the
  // mixed one.
  fs::rename(scratch, work, ec);
  if (ec) {
    // A code of its own, so the removal does not overwrite the rename's error before it is
    // reported.
    std::error_code ignored;
    fs::remove(scratch, ignored);
    return fail("the mixed copy could not take the recording's place: " + ec.message());
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  diag::log(fmt::format("mixed the microphone into the computer's sound: one sound track ({} ms)", ms));
}

std::expected<fs::path, RecordError> Engine::stop() {
  // The exchange lets one caller through; others, and a second try after a failed stop, get
  // `not_recording`.
  if (stopping_.exchange(true)) return std::unexpected(RecordError::not_recording());
  Shared& shared = *p_.shared;

  // The recording ends where Stop was asked, by the samples' own times; sources that hand
  // their samples over late get the time to deliver what they took before it.
  record::end_at(shared, p_.now(), p_.timing.catch_up);

  {
    Channel<std::optional<std::string>> stopped;
    p_.stream->stop([&stopped](std::optional<std::string> error) { stopped.send(std::move(error)); });
    // The outer optional says whether an answer came, the inner one whether it was an error.
    // Neither lateness nor an error ends the stop: what has been written is still finished.
    std::optional<std::optional<std::string>> got;
    if (stopped.wait_for(p_.timing.stream_stop, &got) != Channel<std::optional<std::string>>::Got::Message) {
      diag::log("stopCapture did not call back in time");
    } else if (got && *got) {
      diag::log("stopCapture reported: " + **got);
    }
  }

  std::uint64_t frames = 0, sound = 0, microphone = 0;
  {
    std::lock_guard lock(shared.mu);
    WriterState& st = shared.state;
    // A stream that did not stop in time may still deliver; from here `handle` turns its samples
    // away before the lanes are marked finished.
    st.stopped = true;
    // Hold the last picture until the sound ends.
    auto v = st.lane_last[0];
    std::optional<double> a;
    for (std::size_t i : {1u, 2u}) {
      if (st.lane_last[i]) a = a ? std::max(*a, *st.lane_last[i]) : *st.lane_last[i];
    }
    // Both are timeline times. With the last picture at 58.2 and the last sound at 60.0 the gap of
    // 1.8 s is over 0.1, so the picture is repeated at 60.0. If the writer is busy or refuses, the
    // picture simply ends earlier.
    if (v && a && *a - *v > 0.1 && st.last_frame) {
      Sample tail = retimed(*st.last_frame, shift_ns(*a));
      if (st.writer->ready(Lane::Screen) && st.writer->append(Lane::Screen, tail)) {
        ++st.frames;
        st.lane_last[0] = a;
        double from = st.session_start_timeline ? *a - *st.session_start_timeline : *a;
        diag::log(fmt::format("held the last picture to {:.2f}s, where the sound ends", from));
      }
    }
    if (st.last_appended) st.writer->end_session(*st.last_appended);
    st.writer->mark_finished(Lane::Screen);
    if (st.sound_input) st.writer->mark_finished(Lane::Sound);
    if (st.microphone_input) st.writer->mark_finished(Lane::Microphone);
    // Copied while the lock is held, for the decisions made after it is released.
    frames = st.frames;
    sound = st.sound_samples;
    microphone = st.microphone_samples;
    diag::log(
        fmt::format("finishing recording: {} video, {} audio samples, {} microphone, {} idle frames repeated, {} "
                    "begun while paused, {} out of order, {} frames let go while the writer was busy",
                    st.frames, st.sound_samples, st.microphone_samples, st.idle_frames, st.begun_while_paused,
                    st.out_of_order, st.frames_let_go));
  }

  std::error_code ec;
  // Without a written picture the work file is of no use and is removed; the writer is not asked
  // to finish.
  if (frames == 0) {
    fs::remove(p_.partial, ec);
    return std::unexpected(RecordError::no_frames());
  }

  // Shared with the completion, so a writer that calls back after this function has given up still
  // finds the channel alive.
  auto done = std::make_shared<Channel<int>>();
  {
    std::lock_guard lock(shared.mu);
    shared.state.writer->finish([done] { done->send(0); });
  }
  auto began = p_.now();
  // Takes the lock itself, so `wait_finished` must be called without it.
  auto writing = [&shared] {
    std::lock_guard lock(shared.mu);
    return shared.state.writer->writing();
  };
  if (!wait_finished(*done, p_.partial, writing, p_.now, p_.timing.watch_tick)) {
    diag::log("the encoder is still finishing; Stop keeps waiting for it");
    // A hung encoder must not leave "Saving…" for ever: the wait ends with the watch's own
    // limit plus a minute.
    auto left = p_.timing.writer_bound - (p_.now() - began);
    // The rest counts from `began`. With the default 31 minutes, a watch that gave up after 60 s
    // on an unchanging file leaves 30 more minutes. No time left counts as a timeout at once.
    auto got = left > std::chrono::steady_clock::duration::zero() ? done->wait_for(left) : Channel<int>::Got::TimedOut;
    if (got != Channel<int>::Got::Message) {
      std::lock_guard lock(shared.mu);
      auto error = shared.state.writer->error();
      diag::log("encoder failed; partial left at " + p_.partial.string());
      return std::unexpected(RecordError::of(error.value_or("the encoder did not finish")));
    }
  }

  {
    // A completion only says the writer is done, not that it succeeded, so its error is read
    // separately.
    std::optional<std::string> error;
    {
      std::lock_guard lock(shared.mu);
      error = shared.state.writer->error();
    }
    if (error) {
      diag::log("encoder failed; partial left at " + p_.partial.string());
      return std::unexpected(RecordError::of(*error));
    }
  }

  // Mixing needs samples on both sound lanes. It comes before the index move because it puts a new
  // file in place, and neither pass can fail the stop.
  if (sound > 0 && microphone > 0) mix_microphone(*p_.platform, p_.partial, p_.timing.mix_stall);
  faststart::index_to_front(p_.partial);
  auto placed = place(p_.partial, p_.path);
  if (!placed)
    return std::unexpected(RecordError::of("encoded file could not be moved into place: " + placed.error().text));
  diag::log(fmt::format("recorded {} frames -> {}", frames, placed->string()));
  return *placed;
}

// ------------------------------------------------------------------ start

std::expected<std::unique_ptr<Recording>, RecordError> start(const RecordingOptions& options,
                                                             std::shared_ptr<RecordingPlatform> platform, Timing timing,
                                                             Now now) {
  // Instants are compared with the samples' source times, so the fallback is the steady clock as
  // well.
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  RecordingPlatform& pf = *platform;
  if (!pf.screen_access()) {
    pf.request_screen_access();
    // Access is asked for once and looked at again straight away; there is no waiting for an
    // answer.
    if (!pf.screen_access()) return std::unexpected(RecordError::no_permission());
  }

  bool microphone = options.microphone;
  std::optional<std::string> notice;
  // A refused microphone does not stop the recording but leaves a notice for the user. An
  // unsupported one is dropped further down without a notice.
  if (microphone && pf.microphone_supported() && !pf.microphone_access()) {
    diag::log("Kinbolt is not allowed the microphone: recording without it");
    notice = MICROPHONE_REFUSED_NOTICE;
    microphone = false;
  }
  microphone = microphone && pf.microphone_supported();

  double scale = std::max(options.display.scale, 1.0);
  std::uint32_t width = pixels(options.rect.width, scale);
  std::uint32_t height = pixels(options.rect.height, scale);

  // Looked for before the work file is touched or a writer opened, so a missing display leaves
  // nothing behind.
  if (auto found = pf.find_display(options.display.id); !found) return std::unexpected(RecordError::of(found.error()));

  fs::path partial = partial_path(options.path);
  std::error_code ec;
  fs::remove(partial, ec);

  WriterSpec spec{partial,   width, height, options.fps == 0 ? 1 : options.fps, options.hevc, options.system_audio,
                  microphone};
  auto writer = pf.writer(spec);
  if (!writer) return std::unexpected(RecordError::of(writer.error()));

  auto shared = std::make_shared<Shared>();
  shared->state.writer = std::move(*writer);
  // These must match the lanes the writer was opened with: `handle` drops samples of a lane not
  // recorded, and the stop does not close it.
  shared->state.sound_input = options.system_audio;
  shared->state.microphone_input = microphone;

  StreamConfig config;
  config.width = width;
  config.height = height;
  config.shows_cursor = options.show_cursor;
  config.show_clicks = options.show_clicks && pf.clicks_supported();
  config.fps = spec.fps;
  // The rectangle is made relative to its display: x 2000 on a display that begins at 1920 becomes
  // 80.
  config.source_rect = {options.rect.x - options.display.x, options.rect.y - options.display.y, options.rect.width,
                        options.rect.height};
  config.display = options.display;
  config.captures_audio = options.system_audio;
  config.capture_microphone = microphone;
  if (microphone) config.microphone_device = options.microphone_device;

  auto stream = pf.stream(config);
  auto started = std::make_shared<Channel<std::optional<std::string>>>();
  std::weak_ptr<Shared> weak = shared;
  // The sample callback owns a share of the state, so a late sample finds it alive. The error
  // callback holds only a weak reference and does nothing once the state is gone.
  stream->start([shared](const Sample& sample) { handle(*shared, sample); },
                [weak](std::string error) {
                  if (auto s = weak.lock()) stream_stopped(*s, error);
                },
                [started](std::optional<std::string> error) { started->send(std::move(error)); });
  std::optional<std::optional<std::string>> got;
  auto answer = started->wait_for(std::chrono::seconds(15), &got);
  // The stream is told to stop and given time to do so before returning, as `stream` is destroyed
  // on the way out. The same holds when it answered with an error.
  if (answer != Channel<std::optional<std::string>>::Got::Message || !got) {
    Channel<int> stopped;
    stream->stop([&stopped](std::optional<std::string>) { stopped.send(0); });
    (void)stopped.wait_for(timing.stream_stop);
    return std::unexpected(RecordError::of("the display server did not start the stream in time"));
  }
  if (*got) {
    Channel<int> stopped;
    stream->stop([&stopped](std::optional<std::string>) { stopped.send(0); });
    (void)stopped.wait_for(timing.stream_stop);
    return std::unexpected(RecordError::of(**got));
  }

  // The start time is taken here, after the stream has answered, so the elapsed time leaves out
  // the wait for it.
  Engine::Parts parts{partial, options.path,        notice, now(), std::move(stream),
                      shared,  std::move(platform), now,    timing};
  return std::make_unique<Engine>(std::move(parts));
}

}  // namespace record
