// Facts about a recording read from its MP4/QuickTime boxes alone: the movie's length, the
// first video track's size and whether it has sound. Only box headers and a few words are
// read, however large the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace history {

// One box: its contents run from `start` (just after the header) to `end` (one past the last byte).
struct MediaBox {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::array<char, 4> type{};
  bool is(const char (&name)[5]) const { return std::equal(type.begin(), type.end(), name); }
};

// The box whose header is at `offset`, inside a range that ends at `end`; none when the header
// cannot be read or the box does not fit the range. `fd` is an open file read with pread.
std::optional<MediaBox> media_box(int fd, std::uint64_t offset, std::uint64_t end);

// The boxes laid end to end between start and end, up to the first header that fails.
std::vector<MediaBox> children(int fd, std::uint64_t start, std::uint64_t end);

// The first box of the given type among those children.
std::optional<MediaBox> child(int fd, std::uint64_t start, std::uint64_t end, const char (&type)[5]);

// The movie header's (duration, timescale); none for a missing or unusable header.
std::optional<std::pair<std::uint64_t, std::uint32_t>> movie_length(int fd, std::uint64_t file_bytes);

struct VideoFacts {
  double seconds = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool sound = false;
};

// Length, the first video track's size and sound; none when any of them cannot be had.
std::optional<VideoFacts> video_facts(const std::filesystem::path& path);

}  // namespace history
