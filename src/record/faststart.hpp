// Moving an MP4's index (its moov box) in front of its media data, so that a player can start
// before it has the whole file. The recording's work file is never written to: a complete new
// copy is made beside it and renamed over it. Any problem leaves the file as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "util/unique_fd.hpp"

namespace record::faststart {

// Set while the application must leave quickly; the copy gives up at its next piece.
inline std::atomic<bool> HURRY{false};

inline constexpr std::uint64_t MAX_MOOV_BYTES = 268435456;
inline constexpr std::uint64_t SPARE_BYTES = 1073741824;
inline constexpr std::size_t PIECE_BYTES = 1048576;

// One top-level box.
struct Mp4Box {
  std::uint64_t offset = 0;
  std::uint64_t body = 0;
  std::uint64_t end = 0;
  std::string kind;
};

// One piece of the parsed moov box.
struct Part {
  struct Raw {
    std::vector<std::uint8_t> bytes;
  };
  struct Container {
    std::string kind;
    std::vector<Part> children;
  };
  struct ChunkOffsets {
    bool co64 = false;
    std::uint32_t version_flags = 0;
    std::vector<std::uint64_t> offsets;
  };
  std::variant<Raw, Container, ChunkOffsets> v;

  std::uint64_t size(bool widen) const;
  void write(bool widen, std::uint64_t shift, std::vector<std::uint8_t>& out) const;
  // Whether every 32-bit entry under it stays within 32 bits with `moov_size` added.
  bool fits(std::uint64_t moov_size) const;
};

// Logs the outcome of `rewrite`; never fails.
void index_to_front(const std::filesystem::path& path);

// True when the index was moved, false when it was already in front.
std::expected<bool, std::string> rewrite(const std::filesystem::path& path);

// The moov box rebuilt for its place at `media_start`, offsets moved by its new size.
std::expected<std::vector<std::uint8_t>, std::string> moved_index(const std::vector<std::uint8_t>& moov,
                                                                  std::uint64_t media_start, std::uint64_t moov_start);

// The Parts of bytes [a, b) of a moov buffer; chunk offsets must lie in [media_start, media_end).
std::expected<std::vector<Part>, std::string> parts(const std::vector<std::uint8_t>& bytes, std::uint64_t a,
                                                    std::uint64_t b, std::uint64_t media_start, std::uint64_t media_end,
                                                    int& chunk_tables);

std::filesystem::path scratch_for(const std::filesystem::path& path);

// Where the pieces of the old file go: head [0, media_start), the new moov, the media
// [media_start, moov_start), the tail [moov_end, length).
struct Layout {
  std::uint64_t media_start = 0;
  std::uint64_t moov_start = 0;
  std::uint64_t moov_end = 0;
  std::uint64_t length = 0;
};

std::expected<void, std::string> copy_with_index(UniqueFd source, const std::filesystem::path& scratch,
                                                 const std::vector<std::uint8_t>& moov, const Layout& layout);

// The file's top-level boxes, or why they cannot be walked.
std::expected<std::vector<Mp4Box>, std::string> top_level_boxes(int fd, std::uint64_t length);

// Whether the file's writer finished it: its boxes walk cleanly and it holds one moov box
// and media data.
bool has_index(const std::filesystem::path& path);

}  // namespace record::faststart
