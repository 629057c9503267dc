/*
 * Checks how a recording's MP4 index, its moov box, is moved in front of the media and how its
 * chunk offsets are corrected for the move. The tests build files from boxes or with ffmpeg, run
 * the rewrite on them in a temporary folder, then read the bytes back and compare offsets, box
 * order and file size. One test calls moved_index on plain buffers, which reaches the 4 GiB limit
 * without a large file. faststart::HURRY outlives a single call, so the test that sets it clears
 * it again before the next rewrite.
 */
#include "record/faststart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "mp4_boxes.hpp"
#include "diag/diag.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace mp4_boxes;
namespace faststart = record::faststart;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// With 8 header bytes and 24 bytes of body this box is 32 bytes long. The tests that build files
// on it call that size m: the place where the media box starts and where the moved index must end
// up.
const std::string FTYP = box("ftyp", "isom" + be32(0x200) + "isomiso2avc1mp41");

// Media bytes that tell every position apart.
std::string media(std::size_t n) {
  std::string s(n, '\0');
  // 7 and 26 share no factor, so a run of 26 bytes holds 26 different letters, and i / 26 moves
  // the next run on by one letter.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// Gives the whole log, or an empty text when there is no log path. Callers note its size first and
// search just the part added after that.
std::string log_text() {
  auto path = diag::log_path();
  return path ? read_file(*path) : std::string();
}

struct Case {
  const char* name;
  std::string file;
  std::string error;
};

}  // namespace

TEST(FastStart, MovesTheIndexAndShiftsEveryChunk) {
  TempDir dir;
  std::string mdat = box("mdat", media(5000));
  std::uint64_t m = FTYP.size();
  // Offsets are absolute file positions, so the first media byte is at m + 8, behind the box
  // header. One track has a 32-bit table and the other a 64-bit one, to show that each keeps its
  // width when nothing passes 4 GiB.
  std::vector<std::uint64_t> video{m + 8, m + 1000, m + 3000}, sound{m + 500, m + 4999};
  std::string old_moov = moov({stco(video), co64(sound)});
  std::string tail = box("free", "tail");
  std::string file = FTYP + mdat + old_moov + tail;
  auto path = dir / ".kinbolt-partial-a.mp4";
  write_file(path, file);
  // A scratch copy left by an earlier attempt does not stop this one.
  write_file(dir / ".kinbolt-partial-index-a.mp4", "stale");

  auto moved = faststart::rewrite(path);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(*moved);
  auto out = read_file(path);
  EXPECT_EQ(out.size(), file.size());
  EXPECT_EQ(kinds(out), (std::vector<std::string>{"ftyp", "moov", "mdat", "free"}));
  EXPECT_EQ(out.substr(0, FTYP.size()), FTYP);
  // The moved index starts where the media box used to, so its size field is at m. That size is
  // also the distance the media moved, and each chunk offset must grow by exactly that much.
  std::size_t d = get32(out, m);
  EXPECT_EQ(d, old_moov.size());
  auto t = tables(out.substr(m, d));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FALSE(t[0].co64);
  EXPECT_TRUE(t[1].co64);
  for (std::size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(t[0].entries[i], video[i] + d);
    // The new offset must also lead to the same media bytes as the old one did, which catches a
    // table and a copy that disagree.
    EXPECT_EQ(out.substr(t[0].entries[i], 16), file.substr(video[i], 16));
  }
  for (std::size_t i = 0; i < sound.size(); ++i) EXPECT_EQ(t[1].entries[i], sound[i] + d);
  // The index fills in front what it gives up behind the media, so the box after it does not move.
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_FALSE(fs::exists(dir / ".kinbolt-partial-index-a.mp4"));

  // Once in front, it stays as it is and nothing is logged.
  auto before = log_text().size();
  faststart::index_to_front(path);
  EXPECT_EQ(read_file(path), out);
  EXPECT_EQ(log_text().substr(before).find("index"), std::string::npos);
}

TEST(FastStart, ALargeSizeHeaderIsRewrittenWithASmallOne) {
  TempDir dir;
  std::uint64_t m = FTYP.size();
  std::string inner =
      box("mvhd", std::string(100, 'm')) + box("trak", box("mdia", box("minf", box("stbl", stco({m + 8, m + 40})))));
  // The long form has a 16-byte header. Written back with an 8-byte one, the index shrinks by 8,
  // and the offsets must shift by the new size, not by the old one.
  std::string old_moov = large_box("moov", inner);
  std::string file = FTYP + box("mdat", media(100)) + old_moov;
  auto path = dir / "big-header.mp4";
  write_file(path, file);
  ASSERT_TRUE(faststart::rewrite(path));
  auto out = read_file(path);
  std::size_t d = get32(out, m);
  EXPECT_EQ(d, old_moov.size() - 8);
  EXPECT_EQ(out.size(), file.size() - 8);
  EXPECT_EQ(tables(out.substr(m, d))[0].entries, (std::vector<std::uint64_t>{m + 8 + d, m + 40 + d}));
}

TEST(FastStart, RefusesWhatIsNotLaidOutAsARecordingAndLeavesItAlone) {
  std::uint64_t m = FTYP.size();
  std::string mdat = box("mdat", media(100));
  std::string good = moov({stco({m + 8})});
  // The table claims 3 entries but has room for one, so trusting the count would read past the end
  // of the box.
  std::string bad_count =
      box("moov", box("trak", box("mdia", box("minf", box("stbl", box("stco", be32(0) + be32(3) + be32(m + 8)))))));
  // The index starts at byte 140 here: 32 for ftyp and 108 for the media box. Offset 3 falls into
  // ftyp and offset 150 into the index, both outside the media. The 17 in the last case counts
  // from the start of the index: its 8 header bytes and a 9-byte mvhd.
  std::vector<Case> cases{
      {"fragments", FTYP + mdat + good + box("moof", "x"), "its boxes are not laid out as a recording's"},
      {"two indexes", FTYP + mdat + good + good, "it does not have one index and its pictures"},
      {"no media", FTYP + good, "it does not have one index and its pictures"},
      {"media after the index", FTYP + mdat + good + mdat, "its boxes are not laid out as a recording's"},
      {"cut short", FTYP + mdat + good + "abc",
       "the box at byte " + std::to_string(m + mdat.size() + good.size()) + " is cut short"},
      {"does not fit", FTYP + mdat + be32(4000) + "moov",
       "the moov box at byte " + std::to_string(m + mdat.size()) + " does not fit"},
      {"small box", FTYP + mdat + be32(4) + "moov",
       "the moov box at byte " + std::to_string(m + mdat.size()) + " does not fit"},
      {"count beyond length", FTYP + mdat + bad_count, "a chunk table it does not understand"},
      {"chunk outside", FTYP + mdat + moov({stco({m + 8, 3})}), "a chunk outside its pictures"},
      {"chunk in the index", FTYP + mdat + moov({stco({m + mdat.size() + 10})}), "a chunk outside its pictures"},
      {"no chunk table", FTYP + mdat + box("moov", box("mvhd", "x")), "its index has no chunk offsets"},
      {"inner cut short", FTYP + mdat + box("moov", box("mvhd", "x") + "abc"), "the box at byte 17 is cut short"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / ".kinbolt-partial-x.mp4";
    write_file(path, c.file);
    auto before = log_text().size();
    faststart::index_to_front(path);
    EXPECT_EQ(read_file(path), c.file);
    EXPECT_NE(log_text().substr(before).find("the recording keeps its index at the end: " + c.error),
              std::string::npos);
    // One entry means that the refused attempt left no scratch copy beside the recording.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
  fs::create_symlink(dir / ".kinbolt-partial-x.mp4", dir / "link.mp4");
  // The link leads to the last refused file, which would give the message about byte 17 if it were
  // followed. The system's text for a link shows that the open itself was refused.
  auto link = faststart::rewrite(dir / "link.mp4");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "could not open it: Too many levels of symbolic links");
}

TEST(FastStart, WidensEveryTableOnlyWhenAnOffsetWouldPassFourGiB) {
  // The index sits after media that ends near 4 GiB; f is the index's size.
  std::uint64_t m = 100;
  auto build = [&](std::uint64_t last) { return moov({stco({m + 8, last}), stco({m + 20})}); };
  // The entries have a fixed width, so the size of the index does not depend on the value of last,
  // and a build with 0 measures it.
  std::string probe = build(0);
  std::uint64_t f = probe.size();
  std::vector<std::uint8_t> just_fits, over;
  {
    // After a shift by f the last offset is 0xFFFFFFFF, the largest that a 32-bit entry can hold,
    // so the tables stay narrow.
    auto s = build(0xFFFFFFFFull - f);
    auto moved = faststart::moved_index(std::vector<std::uint8_t>(s.begin(), s.end()), m, 0x100000100ull);
    ASSERT_TRUE(moved) << moved.error();
    std::string out(moved->begin(), moved->end());
    EXPECT_EQ(out.size(), f);
    auto t = tables(out);
    EXPECT_FALSE(t[0].co64);
    EXPECT_EQ(t[0].entries[1], 0xFFFFFFFFull);
  }
  {
    // One more and the shifted offset needs 33 bits. The three entries then grow by 4 bytes each,
    // in the second table too, although its own offset is small.
    auto s = build(0x100000000ull - f);
    auto moved = faststart::moved_index(std::vector<std::uint8_t>(s.begin(), s.end()), m, 0x100000100ull);
    ASSERT_TRUE(moved) << moved.error();
    std::string out(moved->begin(), moved->end());
    EXPECT_EQ(out.size(), f + 3 * 4);
    auto t = tables(out);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[0].co64 && t[1].co64);
    // Widening makes the index itself 12 bytes longer, so the media moves by f + 12. A shift
    // worked out before widening would leave each offset 12 bytes short.
    EXPECT_EQ(t[0].entries, (std::vector<std::uint64_t>{m + 8 + f + 12, 0x100000000ull + 12}));
    EXPECT_EQ(t[1].entries, (std::vector<std::uint64_t>{m + 20 + f + 12}));
  }
}

TEST(FastStart, SparseFileOverFourGiBWidensAndAHurryStopsTheCopy) {
  TempDir dir;
  auto path = dir / ".kinbolt-partial-long.mp4";
  std::uint64_t m = FTYP.size();
  std::uint64_t media_bytes = 0x100000000ull;  // the media data ends past 4 GiB
  std::uint64_t moov_start = m + 16 + media_bytes;
  std::string index = moov({stco({m + 16, 0xFFFFFFF0ull}), co64({m + 100, 0x100000000ull})});
  {
    write_file(path, FTYP + be32(1) + "mdat" + be64(16 + media_bytes));
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Writing far past the end leaves a hole, so the file has its full length without 4 GiB of
    // data being written.
    ASSERT_EQ(::pwrite(fd, "first", 5, static_cast<off_t>(m + 16)), 5);
    ASSERT_EQ(::pwrite(fd, "edge", 4, static_cast<off_t>(0xFFFFFFF0ull)), 4);
    ASSERT_EQ(::pwrite(fd, index.data(), index.size(), static_cast<off_t>(moov_start)),
              static_cast<ssize_t>(index.size()));
    ::close(fd);
  }
  auto length = fs::file_size(path);

  // Leaving in a hurry while the copy runs: the copy stops, its scratch goes, the file stays.
  std::atomic<bool> done{false};
  std::thread hurry([&] {
    auto scratch = dir / ".kinbolt-partial-index-long.mp4";
    std::error_code ec;
    // Past 64 MiB the copy is surely under way. On an error file_size gives its largest value, so
    // a scratch copy that vanishes between the two calls ends the wait as well.
    while (!done && !(fs::exists(scratch, ec) && fs::file_size(scratch, ec) > 64 * 1048576)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    faststart::HURRY = true;
  });
  auto hurried = faststart::rewrite(path);
  // Without this the thread would wait for ever if the rewrite returned before its scratch copy
  // grew large enough.
  done = true;
  hurry.join();
  // Cleared after the join, because the thread could otherwise set it again and stop the second
  // rewrite.
  faststart::HURRY = false;
  ASSERT_FALSE(hurried);
  EXPECT_EQ(hurried.error(), "Kinbolt is closing");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::file_size(path), length);

  auto moved = faststart::rewrite(path);
  ASSERT_TRUE(moved) << moved.error();
  // The two 32-bit entries widen by 4 bytes each. The other table is 64-bit already and keeps its
  // size, so the file grows by 8.
  std::uint64_t d = index.size() + 2 * 4;
  EXPECT_EQ(fs::file_size(path), length + 8);
  int fd = ::open(path.c_str(), O_RDONLY);
  // Just the front is read, as the whole file would take over 4 GiB of memory.
  std::string head(FTYP.size() + d, '\0');
  ASSERT_EQ(::pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  auto t = tables(head.substr(m));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(t[0].co64);
  EXPECT_EQ(t[0].entries, (std::vector<std::uint64_t>{m + 16 + d, 0xFFFFFFF0ull + d}));
  EXPECT_EQ(t[1].entries, (std::vector<std::uint64_t>{m + 100 + d, 0x100000000ull + d}));
  char edge[4];
  ASSERT_EQ(::pread(fd, edge, 4, static_cast<off_t>(0xFFFFFFF0ull + d)), 4);
  EXPECT_EQ(std::string(edge, 4), "edge");
  ::close(fd);
}

TEST(FastStart, AnEncodedRecordingKeepsEveryPacket) {
  TempDir dir;
  auto path = dir / "clip.mp4";
  auto made = test_support::run_program(
      {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2",
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-bf", "0", "-c:a",
       "aac", path.string()},
      {});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto hashes = [&] {
    // Copying the streams into framemd5 hashes the stored packets without decoding them, so wrong
    // chunk offsets show up as different hashes.
    return test_support::run_program({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-map", "0",
                                      "-c", "copy", "-f", "framemd5", "-"},
                                     {})
        .out;
  };
  auto before = hashes();
  auto length = fs::file_size(path);
  ASSERT_EQ(kinds(read_file(path)), (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
  auto moved = faststart::rewrite(path);
  ASSERT_TRUE(moved) << moved.error();
  // The index goes directly in front of the media, behind the free box that ffmpeg writes, and not
  // directly behind ftyp.
  EXPECT_EQ(kinds(read_file(path)), (std::vector<std::string>{"ftyp", "free", "moov", "mdat"}));
  EXPECT_EQ(fs::file_size(path), length);
  EXPECT_EQ(hashes(), before);
  // Two failed runs would both give an empty text and compare equal, so the list must have real
  // content.
  EXPECT_GT(before.size(), 1000u);
}
