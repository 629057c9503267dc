// Reading the first frame of a GIF through giflib, from a reader of our own, with the logical
// screen's size known before any pixel is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace platform::giflib {

// Fills up to `size` bytes; gives how many were read (0 at the end), or -1 on an error.
using Source = std::function<std::ptrdiff_t(std::uint8_t* into, std::size_t size)>;

struct FirstFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // the frame drawn on a transparent canvas of the screen's size
};

// `allowed` is asked with the logical screen's size before anything is decoded; its error ends the read.
std::expected<FirstFrame, std::string> read_first_frame(
    const Source& source, const std::function<std::expected<void, std::string>(std::uint32_t, std::uint32_t)>& allowed);

}  // namespace platform::giflib
