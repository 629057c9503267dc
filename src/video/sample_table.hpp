// Our own reader of an MP4's sample tables (stts, ctts, stss, stsz, stsc, stco/co64, elst,
// stsd): the demuxer's index does not tell a picture's presentation offset or whether it is
// a full sync sample, which the trim decision needs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace video {

struct Sample {
  double decode_s = 0;   // on the movie's timeline, edit list applied
  double present_s = 0;  // likewise
  double duration_s = 0;
  bool sync = false;
  std::uint32_t bytes = 0;
  std::uint64_t offset = 0;  // in the file
};

struct TrackTable {
  std::string handler;  // "vide", "soun", …
  std::string codec;    // the first sample description's format: "avc1", "hvc1", "mp4a", …
  std::uint32_t timescale = 0;
  std::vector<Sample> samples;  // in decode order
  // Whether decode order differs from presentation order (B-frames).
  bool reorders() const;
};

struct MovieTable {
  double seconds = 0;
  std::vector<TrackTable> tracks;  // in file order
  const TrackTable* first_video() const;
};

std::expected<MovieTable, std::string> read_tables(const std::filesystem::path& path);

}  // namespace video
