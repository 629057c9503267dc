/*
 * Works out what GIF a request would give and estimates its size from a few short samples. plan
 * cuts the part with part_of, fits the picture with canvas and asks refusal; only an allowed
 * request goes on to estimate, which reads frames through the caller's reader and encodes them in
 * memory. The export uses the same three checks, so both agree on part, limits and dimensions.
 */
#include "video/gif_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace gif {

namespace {

// The extra 0.05 s lets a part that is only marginally over 30 s through.
constexpr double LONGEST_SECONDS = 30.05;

}  // namespace

std::optional<std::string> refusal(std::uint32_t width, std::uint32_t fps, double seconds) {
  if (width != 480 && width != 640 && width != 800) return "Choose a width of 480, 640 or 800 pixels.";
  if (fps != 10 && fps != 15) return "Choose 10 or 15 frames a second.";
  if (seconds > LONGEST_SECONDS) {
    // Rounded up, so a refused part of 30.2 s reads 0:31 and not the permitted 0:30.
    const double up = std::ceil(seconds);
    // Casting a double beyond the 64-bit range is undefined, so huge lengths are capped first.
    const std::uint64_t s = up >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(up);
    return fmt::format("A GIF can be up to 30 seconds. This part is {}:{:02}.", s / 60, s % 60);
  }
  return std::nullopt;
}

std::expected<Part, std::string> part_of(double start, double end, double video_seconds) {
  // NaN makes the comparisons in max and min meaningless, so it is refused before them; infinities
  // are refused too.
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(video_seconds)) {
    return std::unexpected(std::string(CHOOSE_A_PART));
  }
  const double from = std::max(start, 0.0);
  const double to = std::min(end, video_seconds);
  // Catches empty and reversed parts, and one starting after the video: 12 to 15 s of a 10 s
  // recording becomes 12 to 10.
  if (!(to > from)) return std::unexpected(std::string(CHOOSE_A_PART));
  return Part{from, to, to - from};
}

// The picture is never enlarged beyond the video's width. A wanted width of 640 from 1366 × 768
// gives a height of 359.8, stored as 360.
Canvas canvas(std::uint32_t wanted_width, std::uint32_t video_width, std::uint32_t video_height) {
  const std::uint64_t width = std::max<std::uint32_t>(std::min(wanted_width, video_width), 1);
  if (video_width == 0) return Canvas{static_cast<std::uint32_t>(width), 1};
  // width × h / w rounded to nearest, halves away from zero, in exact integers.
  const std::uint64_t height = (2 * width * video_height + video_width) / (2 * std::uint64_t{video_width});
  // A very flat picture can round to height 0, as 2000 × 1 does at width 480, and is raised to 1.
  return Canvas{static_cast<std::uint32_t>(width),
                static_cast<std::uint32_t>(std::clamp<std::uint64_t>(height, 1, 4'294'967'295u))};
}

nlohmann::ordered_json to_json(const GifPlan& plan) {
  nlohmann::ordered_json j;
  j["width"] = plan.width;
  j["height"] = plan.height;
  j["video_width"] = plan.video_width;
  j["video_height"] = plan.video_height;
  j["seconds"] = plan.seconds;
  j["bytes"] = plan.bytes;
  j["sound"] = plan.sound;
  j["refused"] = plan.refused ? nlohmann::ordered_json(*plan.refused) : nlohmann::ordered_json(nullptr);
  return j;
}

std::expected<std::uint64_t, record::clip::WorkError> estimate(const FrameReader& reader,
                                                               const std::filesystem::path& video, const Part& part,
                                                               Canvas canvas, std::uint32_t fps) {
  const std::uint32_t rate = std::max<std::uint32_t>(fps, 1);
  const std::uint32_t n = frame_count(part.seconds, rate);
  std::uint64_t first_sum = 0;
  std::uint64_t full_sum = 0;
  std::uint64_t sampled = 0;
  for (const double q : {0.25, 0.5, 0.75}) {
    // n is at least 1, so n − 1 can't wrap. A part of 10 s at 10 frames a second has n = 100 and
    // is sampled from frames 25, 50 and 75.
    const std::uint32_t k = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::floor(q * n)), n - 1);
    const double s = part.start + static_cast<double>(k) / rate;
    // Each sample spans up to four frames and stops at the part's end: for 0.5 s at 10 a second,
    // the last starts at 0.3 s and holds two.
    const double e = std::min(s + 4.0 / rate, part.end);
    const std::uint32_t c = frame_count(e - s, rate);

    std::vector<std::vector<std::uint8_t>> frames;
    record::clip::Work own;  // nobody cancels or watches it
    auto read = reader(video, s, rate, c, canvas.width, canvas.height, own,
                       [&frames](std::span<const std::uint8_t> frame) -> std::expected<void, record::clip::WorkError> {
                         frames.emplace_back(frame.begin(), frame.end());
                         return {};
                       });
    if (!read) return std::unexpected(read.error());
    // Taking first(1) of an empty span is undefined, so this check has to come before it.
    if (frames.empty()) return std::unexpected(record::clip::WorkError("there were no frames"));

    // Encoding the first frame alone separates the cost of a whole picture and the file's fixed
    // bytes from what later frames add.
    auto first = gif_bytes(std::span(frames).first(1), canvas.width, canvas.height, rate);
    if (!first) return std::unexpected(record::clip::WorkError(first.error()));
    auto full = gif_bytes(frames, canvas.width, canvas.height, rate);
    if (!full) return std::unexpected(record::clip::WorkError(full.error()));
    first_sum += *first;
    full_sum += *full;
    sampled += frames.size();
  }
  // Each of the three samples has one first frame, leaving sampled − 3 later ones; min keeps the
  // unsigned difference from wrapping. With n = 100, 12 sampled frames and sums of 90,000 and
  // 135,000, growth is 5,000 and the result 30,000 + 5,000 × 99 = 525,000.
  const std::uint64_t growth = sampled > 3 ? (full_sum - std::min(first_sum, full_sum)) / (sampled - 3) : 0;
  return first_sum / 3 + growth * (n - 1);
}

std::expected<GifPlan, std::string> plan(const Video& video, double start, double end, std::uint32_t width,
                                         std::uint32_t fps, const FrameReader& reader,
                                         const std::function<std::string(const record::clip::WorkError&)>& failed) {
  auto part = part_of(start, end, video.seconds);
  if (!part) return std::unexpected(part.error());
  const Canvas size = canvas(width, video.width, video.height);
  GifPlan result{size.width, size.height, video.width, video.height, part->seconds, 0, video.sound, std::nullopt};
  if (auto refused = refusal(width, fps, part->seconds)) {
    // A refusal is a result and not an error: the caller still gets the dimensions, and bytes
    // stays 0 because nothing was estimated.
    result.refused = std::move(refused);
    return result;
  }
  auto bytes = estimate(reader, video.path, *part, size, fps);
  if (!bytes) return std::unexpected(failed(bytes.error()));
  result.bytes = *bytes;
  return result;
}

}  // namespace gif
