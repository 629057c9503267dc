/*
 * Resamples RGBA frames by weighted sums, first down the columns and then along the rows.
 * `taps_for` works out once per axis which input positions feed each output position and with what
 * weights, and `resize` applies the vertical set to build one float row and the horizontal set to
 * turn that row into output bytes. Rounding to bytes happens once, at the end, so the first pass
 * loses no precision to it.
 */
#include "capture/resize.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace resize {

namespace {

float sinc(float x) {
  // The limit at zero, where the division below would be 0/0.
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float kernel(Filter filter, float x) {
  const float ax = std::fabs(x);
  switch (filter) {
    case Filter::Triangle:
      return ax < 1.0f ? 1.0f - ax : 0.0f;
    case Filter::Lanczos3:
    default:
      return ax < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
  }
}

// Must match the distances at which `kernel` drops to zero: a smaller value would cut off weights,
// a larger one would add useless zeros.
float support_of(Filter filter) { return filter == Filter::Triangle ? 1.0f : 3.0f; }

// For every output position: the first input position and the normalised weights.
struct Taps {
  // The weights of all outputs lie end to end: output o uses `count[o]` of them from `offset[o]`,
  // applied to inputs from `start[o]` on.
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;
  std::vector<float> weights;
};

// Example: 4 inputs to 2 outputs with Triangle gives ratio 2 and support 2. Output 0 has its
// centre at 1 and takes inputs 0 to 2 with raw weights 0.75, 0.75 and 0.25, which become about
// 0.43, 0.43 and 0.14 once divided by their sum of 1.75.
Taps taps_for(std::uint32_t in, std::uint32_t out, Filter filter) {
  Taps t;
  const float ratio = static_cast<float>(in) / static_cast<float>(out);
  // When enlarging, the ratio is below 1 but the kernel keeps its own width; narrowing it could
  // leave outputs with no input under them.
  const float sratio = std::max(ratio, 1.0f);
  const float support = support_of(filter) * sratio;
  t.start.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto left = static_cast<std::int64_t>(std::clamp(std::floor(centre - support), 0.0f, static_cast<float>(in)));
    auto right = static_cast<std::int64_t>(std::clamp(std::ceil(centre + support), 0.0f, static_cast<float>(in)));
    if (right <= left) right = std::min<std::int64_t>(left + 1, in);
    t.offset[o] = t.weights.size();
    float sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = kernel(filter, (static_cast<float>(i) - centre + 0.5f) / sratio);
      t.weights.push_back(w);
      sum += w;
    }
    // Makes the weights sum to 1, so a flat area keeps its value even at the edges, where part of
    // the kernel falls outside the picture.
    if (sum != 0.0f) {
      for (std::size_t k = t.offset[o]; k < t.weights.size(); ++k) t.weights[k] /= sum;
    }
    t.start[o] = static_cast<std::uint32_t>(left);
    t.count[o] = static_cast<std::uint32_t>(right - left);
  }
  return t;
}

// Lanczos3 has negative weights, so sums can leave 0 to 255; clamping comes before the cast, which
// is undefined for values out of range.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

capture::Frame resize(const capture::Frame& frame, std::uint32_t width, std::uint32_t height, Filter filter) {
  // A zero size would divide by zero in `taps_for`.
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  capture::Frame out;
  out.display = frame.display;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  // An empty frame, or one with fewer bytes than its size needs, gives an all-zero picture of the
  // requested size instead of reading past its pixels.
  if (frame.width == 0 || frame.height == 0 ||
      frame.pixels.size() < static_cast<std::size_t>(frame.width) * frame.height * 4) {
    return out;
  }

  // Row by row: the vertical pass makes one row of floats, which the horizontal pass turns into
  // bytes at once, so the floats stay in the cache.
  const std::size_t in_row = static_cast<std::size_t>(frame.width) * 4;
  std::vector<float> mid(in_row);
  const Taps vt = taps_for(frame.height, height, filter);
  const Taps ht = taps_for(frame.width, width, filter);
  for (std::uint32_t y = 0; y < height; ++y) {
    float* row = mid.data();
    // The same buffer serves every output row, so the previous row's sums must be cleared.
    std::fill_n(row, in_row, 0.0f);
    for (std::uint32_t k = 0; k < vt.count[y]; ++k) {
      const float w = vt.weights[vt.offset[y] + k];
      const std::uint8_t* src = frame.pixels.data() + (vt.start[y] + k) * in_row;
      for (std::size_t i = 0; i < in_row; ++i) row[i] += w * static_cast<float>(src[i]);
    }
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = ht.weights.data() + ht.offset[x];
      // Taps count pixels, while the row holds four floats for each pixel.
      const float* p = mid.data() + static_cast<std::size_t>(ht.start[x]) * 4;
      for (std::uint32_t k = 0; k < ht.count[x]; ++k) {
        acc[0] += w[k] * p[k * 4];
        acc[1] += w[k] * p[k * 4 + 1];
        acc[2] += w[k] * p[k * 4 + 2];
        acc[3] += w[k] * p[k * 4 + 3];
      }
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = to_byte(acc[c]);
    }
  }
  return out;
}

}  // namespace resize
