/*
 * Checks how the length, size and sound of a recording are found. The movie_length tests assemble
 * MP4 boxes by hand, so that odd headers, false sizes and a very large file can be tried; the
 * video_facts test uses recordings made by recordings::make. movie_length returns the raw duration
 * and the time scale, in that order, and nothing when the header cannot be used.
 */
#include "library/video_facts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "../video/recordings.hpp"
#include "test_support.hpp"
#include "util/unique_fd.hpp"

namespace {

using test_support::TempDir;

std::string be32(std::uint64_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The high half goes first, so the whole number is big-endian.
std::string be64(std::uint64_t v) { return be32(v >> 32) + be32(v & 0xFFFFFFFF); }
std::string box(const std::string& type, const std::string& body) { return be32(8 + body.size()) + type + body; }

// A version 0 header: one version byte, three flag bytes, two 32-bit times, then the scale and
// duration that the tests vary.
std::string mvhd0(std::uint32_t scale, std::uint32_t duration) {
  return box("mvhd", std::string(1, '\0') + std::string(3, '\0') + be32(0) + be32(0) + be32(scale) + be32(duration) +
                         std::string(80, '\0'));
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> length_of(const TempDir& dir, const std::string& bytes) {
  auto path = dir / "m.mp4";
  test_support::write_file(path, bytes);
  UniqueFd fd(::open(path.c_str(), O_RDONLY));
  return history::movie_length(fd.get(), bytes.size());
}

TEST(MovieLength, ReadsTheMovieHeaderWhereverTheIndexLies) {
  TempDir dir;
  using L = std::optional<std::pair<std::uint64_t, std::uint32_t>>;
  EXPECT_EQ(length_of(dir, box("ftyp", "isom") + box("moov", mvhd0(600, 900))), (L{{900, 600}}));
  // Version 1 with a 64-bit duration.
  auto v1 = box("mvhd", std::string(1, '\1') + std::string(3, '\0') + be64(0) + be64(0) + be32(1000) +
                            be64(5'000'000'000ull) + std::string(80, '\0'));
  // 5,000,000,000 does not fit in 32 bits, so a reader that took only half of the field would fail
  // here.
  EXPECT_EQ(length_of(dir, box("moov", v1)), (L{{5'000'000'000ull, 1000}}));
  auto v2 = v1;
  // Four size bytes and four type letters come first, so offset 8 is the version byte.
  v2[8] = '\2';
  EXPECT_EQ(length_of(dir, box("moov", v2)), std::nullopt);
  // A scale of 0 would make the length a division by zero.
  EXPECT_EQ(length_of(dir, box("moov", mvhd0(0, 900))), std::nullopt);
  // All bits set is the format's mark for an unknown duration, not a real length.
  EXPECT_EQ(length_of(dir, box("moov", mvhd0(600, 0xFFFFFFFF))), std::nullopt);
  // A moov that claims to run past the end of the file.
  auto truncated = box("moov", mvhd0(600, 900));
  // The size fields stay as they were, so both boxes now claim 10 bytes more than the file has.
  truncated.resize(truncated.size() - 10);
  EXPECT_EQ(length_of(dir, truncated), std::nullopt);
  // A box of declared size 4 stops the walk.
  EXPECT_EQ(length_of(dir, be32(4) + "free" + box("moov", mvhd0(600, 900))), std::nullopt);
}

TEST(MovieLength, SkipsMediaDataOfMoreThanFourGigabytes) {
  TempDir dir;
  auto path = dir / "big.mp4";
  std::uint64_t mdat = (5ull << 30);
  {
    // A 32-bit size of 1 means that the real size follows the type as 64 bits. That size includes
    // the 16 header bytes.
    std::string head = be32(1) + "mdat" + be64(mdat);
    test_support::write_file(path, head);
    // Growing the file to exactly the box's size makes the appended moov start where the box ends.
    std::filesystem::resize_file(path, mdat);  // sparse
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // opened for reading.
    std::ofstream(path, std::ios::binary | std::ios::app) << box("moov", mvhd0(600, 1200));
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY));
  auto length = history::movie_length(fd.get(), std::filesystem::file_size(path));
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(length->first, 1200u);
}

TEST(VideoFacts, LengthSizeAndSoundOfARecording) {
  TempDir dir;
  recordings::make(dir / "rec.mp4", {.seconds = 3, .width = 320, .height = 180});
  auto facts = history::video_facts(dir / "rec.mp4");
  ASSERT_TRUE(facts.has_value());
  EXPECT_NEAR(facts->seconds, 3.0, 0.05);
  EXPECT_EQ(facts->width, 320u);
  EXPECT_EQ(facts->height, 180u);
  EXPECT_TRUE(facts->sound);

  recordings::make(dir / "quiet.mp4", {.seconds = 1, .sound = false});
  EXPECT_FALSE(history::video_facts(dir / "quiet.mp4")->sound);
  recordings::make(dir / "sound.mp4", {.seconds = 1, .video = false});
  // Sound alone gives no facts at all, rather than facts with a size of 0.
  EXPECT_EQ(history::video_facts(dir / "sound.mp4"), std::nullopt) << "no pictures, no facts";
  EXPECT_EQ(history::video_facts(dir / "missing.mp4"), std::nullopt);
}

}  // namespace
