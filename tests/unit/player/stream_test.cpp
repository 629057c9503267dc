/*
 * Checks how the player answers requests for recordings. Files of known bytes are written to a
 * temporary directory, `answer` is asked for ranges of them, and the status, the headers and the
 * bytes at the answer's offset are compared. The remaining tests cover the text around such a
 * request: decoding the path, filtering the range header, and building a stream path that decodes
 * to the same file again. The tokens that stand for a path until they are forgotten are tested
 * last.
 */
#include "player/stream.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace {
namespace fs = std::filesystem;
using player::answer;
using test_support::TempDir;

// Reads exactly the span the answer describes; `pread` takes the offset itself, so the
// descriptor's own position plays no part. A zero length returns before the descriptor is looked
// at, because an answer without a body may hold no valid file.
std::string bytes_of(const player::Answer& a) {
  std::string out(a.length, '\0');
  if (a.length == 0) return out;
  EXPECT_TRUE(a.file.valid());
  auto n = ::pread(a.file.get(), out.data(), out.size(), static_cast<off_t>(a.offset));
  EXPECT_EQ(n, static_cast<ssize_t>(a.length));
  return out;
}

// Byte i holds i % 251, so byte 250 is 250, byte 251 is 0 again and byte 299 is 48. A read from a
// wrong offset shows up unless it is off by a multiple of 251.
std::string counting(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(RecordingStream, AnswersRangesOfAFile) {
  TempDir dir;
  auto big = dir.path() / "big.mp4";
  auto small = dir.path() / "small.MOV";
  test_support::write_file(big, counting(2'000'000));
  test_support::write_file(small, counting(300));
  struct Case {
    fs::path file;
    std::optional<std::string_view> range;
    int status;
    std::string content_range;
  };
  // A suffix counts back from the end: "-100" of 300 bytes starts at 200, and "-500" is cut to the
  // whole file. An end past the file is cut to 299, and only the first of several ranges is
  // answered. One plus sign or spaces around a number are accepted, but the unit must read exactly
  // "bytes=". The last case is 2^64, one more than 64 bits hold, and must be refused rather than
  // wrap to 0.
  const Case cases[] = {
      // No range: the whole file from its start, to the end (the media player only asks "N-").
      {big, std::nullopt, 206, "bytes 0-1999999/2000000"},
      {small, std::nullopt, 206, "bytes 0-299/300"},
      {big, "bytes=1500000-", 206, "bytes 1500000-1999999/2000000"},
      {small, "bytes=-500", 206, "bytes 0-299/300"},
      {small, "bytes=-100", 206, "bytes 200-299/300"},
      {small, "bytes=5-5", 206, "bytes 5-5/300"},
      {small, "bytes=250-9999", 206, "bytes 250-299/300"},
      {small, "bytes=0-99, 200-299", 206, "bytes 0-99/300"},
      {small, " bytes=0-1", 206, "bytes 0-1/300"},
      {small, "bytes=+10-+20", 206, "bytes 10-20/300"},
      {small, "bytes= 3 - 4 ", 206, "bytes 3-4/300"},
      {small, "bytes=-0", 416, "bytes */300"},
      {small, "bytes=100-50", 416, "bytes */300"},
      {small, "bytes=300-", 416, "bytes */300"},
      {small, "Bytes=0-1", 416, "bytes */300"},
      {small, "bytes = 0-1", 416, "bytes */300"},
      {small, "bytes=a-5", 416, "bytes */300"},
      {small, "bytes=+-5", 416, "bytes */300"},
      {small, "bytes=++1-5", 416, "bytes */300"},
      {small, "bytes=-", 416, "bytes */300"},
      {small, "bytes=5", 416, "bytes */300"},
      {small, "items=0-1", 416, "bytes */300"},
      {small, "bytes=18446744073709551616-", 416, "bytes */300"},
  };
  auto whole_small = counting(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range.value_or("(none)")));
    auto a = answer(c.file.string(), true, c.range, false);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("Content-Range"), c.content_range);
    EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
    // The extension is matched whatever its case: the small file ends in ".MOV".
    EXPECT_EQ(a.header("Content-Type"), c.file == small ? "video/quicktime" : "video/mp4");
    if (c.status == 206) {
      EXPECT_EQ(a.header("Content-Length"), std::to_string(a.length));
      if (c.file == small) {
        // Skips "bytes " and lets `stoull` stop at the dash, so "bytes 200-299/300" gives 200.
        auto from = std::stoull(c.content_range.substr(6));
        EXPECT_EQ(bytes_of(a), whole_small.substr(from, a.length));
      }
    } else {
      EXPECT_EQ(a.length, 0u);
      EXPECT_FALSE(a.file.valid());
    }
  }
}

TEST(RecordingStream, RefusesWhatItMustNotServe) {
  TempDir dir;
  auto empty = dir.path() / "empty.mp4";
  auto real = dir.path() / "real.mp4";
  test_support::write_file(empty, "");
  test_support::write_file(real, counting(64));
  fs::create_symlink(real, dir.path() / "link.mp4");

  // An empty file has no byte 0, so even "0-" cannot be satisfied, while the head request below,
  // without a range, gets 200 and a length of 0.
  auto zero = answer(empty.string(), true, "bytes=0-", false);
  EXPECT_EQ(zero.status, 416);
  EXPECT_EQ(zero.header("Content-Range"), "bytes */0");
  auto head = answer(empty.string(), true, std::nullopt, true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "0");
  EXPECT_EQ(answer(real.string(), true, std::nullopt, true).header("Content-Length"), "64");

  // Not allowed (another caller, or a path never opened in the player): 403 with nothing else.
  auto denied = answer(real.string(), false, std::nullopt, false);
  EXPECT_EQ(denied.status, 403);
  EXPECT_TRUE(denied.headers.empty());
  EXPECT_EQ(answer((dir.path() / "gone.mp4").string(), true, std::nullopt, false).status, 404);
  EXPECT_EQ(answer(dir.path().string(), true, std::nullopt, false).status, 404);
  // A link is not followed, even to a file that would be served.
  EXPECT_EQ(answer((dir.path() / "link.mp4").string(), true, std::nullopt, false).status, 404);
}

TEST(RecordingStream, ReadsThePathAndTheRangeHeaderOfARequest) {
  // One leading slash is dropped and the rest is percent-decoded once, so the file's own root
  // slash has to arrive as %2F.
  EXPECT_EQ(player::named_by("/%2Fhome%2Fann%2FDemo%20%C3%A9.mp4"), "/home/ann/Demo é.mp4");
  EXPECT_EQ(player::named_by("/home/ann/x.mp4"), "home/ann/x.mp4");  // unencoded: a relative path
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD.
  EXPECT_EQ(player::named_by("/%FF.mp4"), "\xEF\xBF\xBD.mp4");
  EXPECT_EQ(player::named_by("/"), "");
  EXPECT_EQ(player::named_by(""), "");
  EXPECT_EQ(player::named_by("/50%"), "50%");

  EXPECT_EQ(player::usable_range("bytes=0-\t"), "bytes=0-\t");
  // One byte outside ASCII, or a line break, discards the whole header, which `answer` then sees
  // as no range at all; a tab is let through.
  EXPECT_EQ(player::usable_range("bytes=0-\xC3\xA9"), std::nullopt);
  EXPECT_EQ(player::usable_range("bytes=0-\n"), std::nullopt);
  EXPECT_EQ(player::usable_range(std::nullopt), std::nullopt);

  // A stream path names its file again, whatever bytes the path holds.
  std::string odd = "/tmp/a b/%20 (trimmed)/\xC3\xA9?#&.mp4";
  // The percent sign is itself encoded, so a literal "%20" in the name travels as "%2520" and a
  // single decoding gives back "%20", not a space.
  auto url = player::stream_path("t0k", odd);
  ASSERT_TRUE(url.starts_with("/recording/t0k/%2Ftmp%2Fa%20b%2F%2520"));
  EXPECT_EQ(player::named_by(url.substr(std::string("/recording/t0k").size())), odd);
}

TEST(RecordingStream, TokensNameTheirOwnFileUntilForgotten) {
  player::Streams streams;
  // Each issue makes a fresh token, even for a path that already has one.
  auto a = streams.issue("/v/a.mp4");
  auto b = streams.issue("/v/a.mp4");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(streams.path_of(a), "/v/a.mp4");
  EXPECT_EQ(streams.path_of("0123"), std::nullopt);
  streams.forget_all();
  EXPECT_EQ(streams.path_of(b), std::nullopt);
}
}  // namespace
