/*
 * Reads facts about a recording from the nested boxes of an MP4 or QuickTime file. media_box reads
 * one header and bounds it by the enclosing range, child and children step from sibling to
 * sibling, and movie_length and video_facts descend through them from "moov". Media data is
 * skipped by its size, so a long recording costs a few small reads. Reads are positional and leave
 * the descriptor's offset alone.
 */
#include "library/video_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "util/unique_fd.hpp"

namespace history {
namespace {

// pread may return fewer bytes than asked, hence the loop. End of file counts as failure, and the
// buffer may then be partly filled.
bool read_at(int fd, std::uint64_t offset, void* into, std::size_t bytes) {
  auto* out = static_cast<unsigned char*>(into);
  while (bytes > 0) {
    ssize_t got = ::pread(fd, out, bytes, static_cast<off_t>(offset));
    if (got <= 0) return false;
    out += got;
    bytes -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Big-endian, at most 8 bytes to fit the buffer: 00 00 03 E8 gives 1000.
std::optional<std::uint64_t> be(int fd, std::uint64_t offset, int bytes) {
  unsigned char b[8];
  if (!read_at(fd, offset, b, static_cast<std::size_t>(bytes))) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[i];
  return v;
}

std::optional<MediaBox> top_moov(int fd, std::uint64_t file_bytes) { return child(fd, 0, file_bytes, "moov"); }

}  // namespace

// None means no usable box starts here, which is also how a walk over siblings ends: at the end of
// the range fewer than 8 bytes remain.
std::optional<MediaBox> media_box(int fd, std::uint64_t offset, std::uint64_t end) {
  if (end < offset || end - offset < 8) return std::nullopt;
  unsigned char head[8];
  if (!read_at(fd, offset, head, 8)) return std::nullopt;
  std::uint64_t size =
      (std::uint64_t{head[0]} << 24) | (std::uint64_t{head[1]} << 16) | (std::uint64_t{head[2]} << 8) | head[3];
  MediaBox box;
  std::copy(head + 4, head + 8, box.type.begin());
  box.start = offset + 8;
  // A size of 1 means the real size is in the 8 bytes after the type, making the header 16 bytes
  // long; a size of 0 means the box runs to the end of its range.
  if (size == 1) {
    auto wide = be(fd, offset + 8, 8);
    if (!wide) return std::nullopt;
    size = *wide;
    box.start = offset + 16;
  } else if (size == 0) {
    size = end - offset;
  }
  // Tested before adding, as a wrapped sum could pass for a valid end.
  if (size > UINT64_MAX - offset) return std::nullopt;
  box.end = offset + size;
  // The size includes the header, so a size of 4 would end the box before its content starts.
  // Refusing that moves each walk forward by at least 8 bytes and guarantees that it finishes.
  if (box.end < box.start || box.end > end) return std::nullopt;
  return box;
}

std::vector<MediaBox> children(int fd, std::uint64_t start, std::uint64_t end) {
  std::vector<MediaBox> boxes;
  for (auto at = start;;) {
    auto box = media_box(fd, at, end);
    // A malformed box ends the list here; the boxes before it are kept.
    if (!box) break;
    boxes.push_back(*box);
    at = box->end;
  }
  return boxes;
}

std::optional<MediaBox> child(int fd, std::uint64_t start, std::uint64_t end, const char (&type)[5]) {
  for (auto at = start;;) {
    auto box = media_box(fd, at, end);
    if (!box) return std::nullopt;
    if (box->is(type)) return box;
    at = box->end;
  }
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> movie_length(int fd, std::uint64_t file_bytes) {
  auto moov = top_moov(fd, file_bytes);
  if (!moov) return std::nullopt;
  auto mvhd = child(fd, moov->start, moov->end, "mvhd");
  if (!mvhd) return std::nullopt;
  auto version = be(fd, mvhd->start, 1);
  if (!version) return std::nullopt;
  std::uint64_t scale_at = 0, duration_at = 0, reach = 0;
  int width = 0;
  // Version 0 has 4 bytes of version and flags and two 4-byte times before the timescale, 12 in
  // all; version 1 has 8-byte times, so 4 + 8 + 8 = 20. reach is where the duration ends.
  if (*version == 0) {
    scale_at = 12, duration_at = 16, width = 4, reach = 20;
  } else if (*version == 1) {
    scale_at = 20, duration_at = 24, width = 8, reach = 32;
  } else {
    return std::nullopt;
  }
  if (mvhd->end - mvhd->start < reach) return std::nullopt;
  auto scale = be(fd, mvhd->start + scale_at, 4);
  // Callers divide by the timescale, so zero is refused here.
  if (!scale || *scale == 0) return std::nullopt;
  auto duration = be(fd, mvhd->start + duration_at, width);
  if (!duration) return std::nullopt;
  // All bits set marks a duration the writer didn't know, not a length.
  std::uint64_t unknown = width == 4 ? 0xFFFFFFFFull : UINT64_MAX;
  if (*duration == unknown) return std::nullopt;
  return std::pair{*duration, static_cast<std::uint32_t>(*scale)};
}

std::optional<VideoFacts> video_facts(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  auto bytes = static_cast<std::uint64_t>(st.st_size);
  auto length = movie_length(fd.get(), bytes);
  if (!length) return std::nullopt;
  VideoFacts facts;
  facts.seconds = static_cast<double>(length->first) / static_cast<double>(length->second);
  auto moov = top_moov(fd.get(), bytes);
  if (!moov) return std::nullopt;
  for (const auto& trak : children(fd.get(), moov->start, moov->end)) {
    if (!trak.is("trak")) continue;
    auto mdia = child(fd.get(), trak.start, trak.end, "mdia");
    if (!mdia) continue;
    auto hdlr = child(fd.get(), mdia->start, mdia->end, "hdlr");
    if (!hdlr) continue;
    char handler[4];
    // The handler type follows 4 bytes of version and flags and 4 more bytes, so the box needs 12
    // bytes of content.
    if (hdlr->end - hdlr->start < 12 || !read_at(fd.get(), hdlr->start + 8, handler, 4)) continue;
    std::string_view kind(handler, 4);
    if (kind == "soun") facts.sound = true;
    // The first video track with a width sets the dimensions; the loop goes on, since a sound
    // track may come later.
    if (kind == "vide" && facts.width == 0) {
      auto tkhd = child(fd.get(), trak.start, trak.end, "tkhd");
      if (!tkhd || tkhd->end - tkhd->start < 8) return std::nullopt;
      // Width and height are the last 8 bytes of the box in both versions, so counting from the
      // end avoids reading the version.
      auto w = be(fd.get(), tkhd->end - 8, 4);
      auto h = be(fd.get(), tkhd->end - 4, 4);
      if (!w || !h) return std::nullopt;
      // These are 16.16 fixed-point numbers: 0x07800000 shifted by 16 gives 1920.
      facts.width = static_cast<std::uint32_t>(*w >> 16);
      facts.height = static_cast<std::uint32_t>(*h >> 16);
    }
  }
  if (facts.width == 0 || facts.height == 0) return std::nullopt;
  return facts;
}

}  // namespace history
