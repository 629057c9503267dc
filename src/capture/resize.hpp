// Resizing RGBA frames with a separable filter (vertical pass first) whose support widens
// with the reduction ratio, as image libraries resample.
#pragma once

#include <cstdint>

#include "capture/frame.hpp"

namespace resize {

enum class Filter { Triangle, Lanczos3 };

// The frame resized to width x height (both at least 1); the display is kept as it is.
capture::Frame resize(const capture::Frame& frame, std::uint32_t width, std::uint32_t height, Filter filter);

}  // namespace resize
