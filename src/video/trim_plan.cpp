#include "video/trim_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace video {

Decision decide(const MovieTable& movie, double s, double e) {
  const TrackTable* v = movie.first_video();
  if (!v) return {Copy{s}, s, false};
  if (v->samples.empty()) return {Encode{}, 0, false};
  bool hevc = v->codec == "hvc1" || v->codec == "hev1";

  const auto& samples = v->samples;
  std::vector<std::size_t> order(samples.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return samples[i].present_s; });

  // The picture shown at S: the last one presented at or before it (the first when S is earlier).
  auto shown_at = [&](double t) {
    auto it = std::ranges::upper_bound(order, t + 1e-9, {}, [&](std::size_t i) { return samples[i].present_s; });
    return it == order.begin() ? std::size_t{0} : static_cast<std::size_t>(it - order.begin() - 1);
  };
  std::size_t at = shown_at(s);
  if (!std::isfinite(samples[order[at]].present_s)) return {Encode{}, 0, hevc};
  while (at > 0 && !samples[order[at]].sync) --at;
  double k = samples[order[at]].present_s;
  double first = samples.front().present_s;

  Copy copy{s};
  bool start_encodes = false;
  if (first < s) {
    copy.from = k;
    start_encodes = std::abs(s - k) >= ON_KEY_FRAME_S;
  }
  // The end cuts in when a picture is shown from E on (it would be left out).
  double last = samples[order.back()].present_s;
  bool end_cuts = last >= e - TIME_TOLERANCE_S;
  if (start_encodes || (v->reorders() && end_cuts)) return {Encode{}, k, hevc};
  return {copy, k, hevc};
}

std::string describe(const Plan& plan) {
  if (std::holds_alternative<Encode>(plan)) return "Encode";
  auto from = fmt::format("{}", std::get<Copy>(plan).from);
  if (from.find_first_of(".ein") == std::string::npos) from += ".0";
  return fmt::format("Copy {{ from: {} }}", from);
}

}  // namespace video
