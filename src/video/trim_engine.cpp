/*
 * Turns a time range into a finished work file by one of two routes. trim reads the sample tables
 * and lets decide choose, then trim_by runs either copy, which hands the range to the remuxer, or
 * encode, which pulls decoded pictures and sound in step and writes them shifted so that S becomes
 * 0. Both report progress in thousandths through the shared Work and watch its cancel flag. An
 * empty optional means success, and a cancel is kept apart from an error text so that the caller
 * can word them differently.
 */
#include "video/trim_engine.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ffmpeg/remux.hpp"
#include "platform/ffmpeg/transcode.hpp"
#include "diag/diag.hpp"
#include "video/sample_table.hpp"
#include "video/trim_plan.hpp"

namespace video::trim_engine {
namespace {

using record::clip::Cancelled;
using record::clip::Work;
using record::clip::WorkError;
namespace ff = platform::ffmpeg;

// The highest progress while pictures are still being written.
constexpr double WRITING_AT_MOST = 0.99;

// Cuts off the fraction instead of rounding: 0.4379 gives 437. The writing limit of 0.99 gives
// 990, which the progress ticker shows as 99 percent.
std::uint32_t per_mille(double fraction) { return static_cast<std::uint32_t>(std::clamp(fraction, 0.0, 1.0) * 1000); }

std::optional<WorkError> copy(const std::filesystem::path& source, const std::filesystem::path& work_file, Work& job,
                              double from, double end) {
  ff::CopyPart part;
  part.from_s = from;
  part.end_s = end;
  part.progress = [&job](double fraction) { job.raise(per_mille(fraction)); };
  part.cancelled = [&job] { return job.cancelled(); };
  auto copied = ff::copy_part(source, work_file, part);
  if (copied) {
    job.raise(1000);
    return std::nullopt;
  }
  // Stopped is the answer to the cancelled callback, so it must become Cancelled; as a text it
  // would be logged and shown as a failure.
  if (std::holds_alternative<ff::Stopped>(copied.error())) return WorkError(Cancelled{});
  return WorkError(std::get<std::string>(copied.error()));
}

std::optional<WorkError> encode(const std::filesystem::path& source, const std::filesystem::path& work_file, Work& job,
                                double s, double e, double key) {
  // The key can lie after S: with S at 0 and the first picture at 0.05, decide returns 0.05.
  // Clamping to S keeps the sound between S and that picture from being skipped.
  double from = std::isfinite(key) ? std::clamp(key, 0.0, s) : 0.0;
  auto pictures = ff::PictureReader::open(source, from);
  if (!pictures) return WorkError(pictures.error());
  auto sounds = ff::SoundReader::open(source, from);
  if (!sounds) return WorkError(sounds.error());
  auto& sound = *sounds;  // null without a sound track
  auto writer = ff::PartWriter::open(work_file, (*pictures)->format(), sound != nullptr);
  if (!writer) return WorkError(writer.error());

  // The picture shown at S is held until a later picture (or the end) shows it ends, then
  // written at S exactly. Pictures at or after E are dropped; sound is cut at S and E to the sample.
  std::optional<ff::Decoded> held;
  std::uint32_t written = 0;
  bool pictures_done = false, sound_done = sound == nullptr;
  double picture_at = from, sound_at = from;
  auto write_held = [&]() -> std::optional<WorkError> {
    if (!held) return std::nullopt;
    auto put = (*writer)->picture(*held->picture, 0);
    held.reset();
    if (!put) return WorkError(put.error());
    ++written;
    return std::nullopt;
  };
  while (!pictures_done || !sound_done) {
    if (job.cancelled()) return WorkError(Cancelled{});
    // The stream that is further behind goes next, and pictures win a tie, so both advance
    // together in the file. Once one is done, the other runs alone.
    bool picture_turn = !pictures_done && (sound_done || picture_at <= sound_at);
    if (picture_turn) {
      auto next = (*pictures)->next();
      if (!next) return WorkError(next.error());
      // The held picture must be written here as well: when no picture falls between S and E, it
      // is the only one in the part.
      if (!*next || (*next)->time_s >= e) {
        if (auto failed = write_held()) return failed;
        pictures_done = true;
        continue;
      }
      double t = (*next)->time_s;
      picture_at = t;
      // Each picture up to S replaces the one before it. With S = 3.00 and pictures at 2.96, 3.00
      // and 3.04, the one at 3.00 is held last, is written at 0 when 3.04 arrives, and 3.04 goes
      // to 0.04.
      if (t <= s + TIME_TOLERANCE_S) {
        held = std::move(**next);
        continue;
      }
      if (auto failed = write_held()) return failed;
      // If nothing was held, the video's first picture comes after S; it is placed at 0 so that
      // the part does not open with a gap.
      auto put = (*writer)->picture(*(*next)->picture, written == 0 ? 0 : t - s);
      if (!put) return WorkError(put.error());
      ++written;
      job.raise(per_mille(std::min((t - s) / (e - s), WRITING_AT_MOST)));
    } else {
      auto next = sound->next();
      if (!next) return WorkError(next.error());
      if (!*next || (*next)->time_s >= e) {
        sound_done = true;
        continue;
      }
      const auto& chunk = **next;
      sound_at = chunk.time_s;
      auto frames = static_cast<std::int64_t>(chunk.frames());
      // Positions are in frames within this chunk. At a rate of 48000, a 1024-frame chunk starting
      // at 2.99 with S = 3 gives first = 480, so 544 frames are kept and land at 0. A chunk wholly
      // before S gives first = last = 1024 and is skipped.
      auto first = std::clamp<std::int64_t>(std::llround((s - chunk.time_s) * ff::SOUND_RATE), 0, frames);
      auto last = std::clamp<std::int64_t>(std::llround((e - chunk.time_s) * ff::SOUND_RATE), 0, frames);
      if (last <= first) continue;
      std::span<const float> part(chunk.samples.data() + first * ff::SOUND_CHANNELS,
                                  static_cast<std::size_t>(last - first) * ff::SOUND_CHANNELS);
      auto put = (*writer)->sound(part, chunk.time_s + static_cast<double>(first) / ff::SOUND_RATE - s);
      if (!put) return WorkError(put.error());
    }
  }
  if (written == 0) return WorkError("the video could not be read to the end of the part");
  auto finished = (*writer)->finish(e - s);
  if (!finished) return WorkError(finished.error());
  job.raise(1000);
  return std::nullopt;
}

}  // namespace

// For a copy, key is the time the copy starts at and s is not used; for an encode it is only where
// decoding begins.
std::optional<WorkError> trim_by(Way way, const std::filesystem::path& source, const std::filesystem::path& work_file,
                                 Work& job, double s, double e, double key) {
  if (job.cancelled()) return WorkError(Cancelled{});
  if (way == Way::Copy) return copy(source, work_file, job, key, e);
  return encode(source, work_file, job, s, e, key);
}

std::optional<WorkError> trim(const std::filesystem::path& source, const std::filesystem::path& work_file, Work& job,
                              double s, double e) {
  if (job.cancelled()) return WorkError(Cancelled{});
  // A file whose tables cannot be read is encoded from its beginning.
  Decision decision{Encode{}, 0, false};
  if (auto table = read_tables(source)) decision = decide(*table, s, e);
  diag::log("trim: " + describe(decision.plan));
  // Takes from and not key_s, as they differ when S is not after the first picture: there from is
  // S itself.
  if (const auto* c = std::get_if<Copy>(&decision.plan))
    return trim_by(Way::Copy, source, work_file, job, s, e, c->from);
  return trim_by(Way::Encode, source, work_file, job, s, e, decision.key_s);
}

}  // namespace video::trim_engine
