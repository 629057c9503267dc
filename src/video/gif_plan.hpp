// What a GIF of a part of a recording would be, before it is made: the limits on width, frame rate
// and length, the rules that turn a part into a canvas and a frame count (the export applies the
// same), and a size estimate from three short samples encoded in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "video/gif_encoder.hpp"

namespace gif {

// The facts of a recording that a GIF of it needs.
struct Video {
  std::filesystem::path path;  // the resolved path inside the captures folder
  double seconds = 0;          // the movie's length
  std::uint32_t width = 0;     // of the first video track
  std::uint32_t height = 0;
  bool sound = false;
};

// A part of a recording after clamping to it.
struct Part {
  double start = 0;
  double end = 0;
  double seconds = 0;
};

struct Canvas {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

inline constexpr const char* CHOOSE_A_PART = "Choose a part of the video.";

// Why a GIF of that width, rate and length is not made; none when it is allowed.
std::optional<std::string> refusal(std::uint32_t width, std::uint32_t fps, double seconds);

// The part [start, end] clamped to a video of that length; CHOOSE_A_PART when any number is not
// finite or nothing is left.
std::expected<Part, std::string> part_of(double start, double end, double video_seconds);

// The wanted width capped at the video's, the height in proportion (halves away from zero).
Canvas canvas(std::uint32_t wanted_width, std::uint32_t video_width, std::uint32_t video_height);

// The answer of the plan command.
struct GifPlan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t video_width = 0;
  std::uint32_t video_height = 0;
  double seconds = 0;
  std::uint64_t bytes = 0;
  bool sound = false;
  std::optional<std::string> refused;
};
nlohmann::ordered_json to_json(const GifPlan& plan);

// The estimated file size: a one-frame GIF of the first sample frames plus their growth per frame
// times the frames that follow. Reads at most 12 frames; registers no job.
std::expected<std::uint64_t, record::clip::WorkError> estimate(const FrameReader& reader,
                                                               const std::filesystem::path& video, const Part& part,
                                                               Canvas canvas, std::uint32_t fps);

// The plan for a part of a recording. A refused part is a plan with its reason; a failed estimate
// gives the failure as the reader or encoder told it (the caller words it for the user).
std::expected<GifPlan, std::string> plan(const Video& video, double start, double end, std::uint32_t width,
                                         std::uint32_t fps, const FrameReader& reader,
                                         const std::function<std::string(const record::clip::WorkError&)>& failed);

}  // namespace gif
