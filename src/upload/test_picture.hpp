// The connection test's picture: a tiny PNG encoder for small RGBA pictures, kept apart from the
// capture encoder so that the storage client stands alone.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace upload {

// An 8-bit PNG of tightly packed RGBA rows (RGB when every alpha is 255) with a pHYs density of
// 72 dots per inch times max(scale, 1).
std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                                 std::span<const std::uint8_t> rgba, double scale);

}  // namespace upload
