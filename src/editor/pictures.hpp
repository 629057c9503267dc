// Reading a picture file for the editor: recognised by content, its size checked from its header
// before any pixel is decoded, decoded within a memory bound, turned upright, and refused with
// a text the user understands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "capture/frame.hpp"

namespace pictures {

// The largest picture the editor opens, and what its decoder may allocate.
inline constexpr std::uint64_t MAX_PIXELS = 50'000'000;
inline constexpr std::size_t MAX_DECODE_BYTES = 512ull << 20;
// What is read to recognise the format.
inline constexpr std::size_t SNIFF_BYTES = 8192;

struct Refused {
  enum class Kind { Unsupported, TooBig, Damaged, NotAllowed };
  Kind kind = Kind::Unsupported;
  std::string name;  // the file's display name
  std::string text() const;
};

// The last component of the path, decoded leniently; "that file" when there is none.
std::string name_of(const std::filesystem::path& path);

// Whether the file's name ends in one of the picture extensions (any case).
bool named_like(const std::filesystem::path& path);

// The picture of a file, with the empty display whose scale is the file's density scale.
// Blocking.
std::expected<capture::Frame, Refused> read(const std::filesystem::path& path);

// The same for bytes already in memory (the name only goes into the refusal).
std::expected<capture::Frame, Refused> read_bytes(std::span<const std::uint8_t> bytes, const std::string& name);

// The density scale a PNG's pixels-per-metre stands for: dpi / 72, 1.0 when there is none or it
// is below 72 dpi or implausibly high.
double density_scale(std::uint32_t pixels_per_metre);

}  // namespace pictures
