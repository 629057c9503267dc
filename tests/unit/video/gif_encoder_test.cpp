/*
 * Builds small RGBA pictures in memory, encodes them as GIFs and decodes the result, so that what
 * a viewer would show is compared with the source pixels. The first tests take the parts one by
 * one: the changed rectangle, the delays and the number of frames. The whole-file tests go through
 * encode_and_read, which also checks the size-only encoder against the real bytes. The last group
 * drives gif::encode with held_reader in place of a video reader: the reader pushes frames into
 * the encoder's sink, and a shared Work object carries the cancel flag between them.
 */
#include "video/gif_encoder.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "gif_support.hpp"
#include "test_support.hpp"
#include "video/neuquant.hpp"

namespace {

using Frame = std::vector<std::uint8_t>;
using gif_support::decode;

// Four bytes for each pixel, row by row, with alpha at 255. The width is widened before
// multiplying so that the product is not cut to 32 bits.
Frame solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Frame f(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < f.size(); i += 4) {
    f[i] = r;
    f[i + 1] = g;
    f[i + 2] = b;
    f[i + 3] = 255;
  }
  return f;
}

// Nothing checks the position, so x must be below w and y below the height. In a picture 20 wide,
// pixel (13, 6) starts at byte 4 * (6 * 20 + 13) = 532.
void put(Frame& f, std::uint32_t w, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::size_t at = 4 * (std::size_t{y} * w + x);
  f[at] = r;
  f[at + 1] = g;
  f[at + 2] = b;
  f[at + 3] = 255;
}

// A frame whose pixels take `colours` distinct colours, spread over the cube.
Frame with_colours(std::uint32_t w, std::uint32_t h, std::uint32_t colours) {
  Frame f = solid(w, h, 0, 0, 0);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    // Colours follow each other in turn, so a picture needs at least `colours` pixels to hold them
    // all. Red is c itself, which keeps them distinct up to 256; colour 1 is (1, 254, 37).
    const std::uint32_t c = i % colours;
    put(f, w, i % w, i / w, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
        static_cast<std::uint8_t>((c * 37) & 0xFF));
  }
  return f;
}

gif_support::DecodedGif encode_and_read(const std::vector<Frame>& frames, std::uint32_t w, std::uint32_t h,
                                        std::uint32_t fps) {
  auto bytes = gif::gif_in_memory(frames, w, h, fps);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  // The size-only encoder has to agree with the bytes really made, since both describe the same
  // GIF.
  auto size = gif::gif_bytes(frames, w, h, fps);
  EXPECT_EQ(size.value_or(0), bytes->size());
  auto decoded = decode(*bytes);
  EXPECT_TRUE(decoded.has_value());
  // A failed decode gives back a GIF without frames, because a function with a return value cannot
  // use ASSERT. Callers therefore check the number of frames before they index.
  return decoded.value_or(gif_support::DecodedGif{});
}

// Alpha is left out, and the length comes from b, so a must be at least as long.
bool same_rgb(const std::vector<std::uint8_t>& a, const Frame& b) {
  for (std::size_t i = 0; i < b.size(); i += 4) {
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) return false;
  }
  return true;
}

TEST(GifChanged, BoundingBoxOfExactDifferences) {
  const std::uint32_t w = 8, h = 6;
  const Frame base = solid(w, h, 10, 20, 30);
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pixels;
    std::optional<gif::Rect> want;
  };
  // The box reaches from the smallest to the largest changed row and column, both included: (5, 1)
  // and (2, 4) give columns 2 to 5 and rows 1 to 4, so 4 by 4 at (2, 1). No change is nullopt, not
  // an empty box.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"one pixel", {{3, 2}}, gif::Rect{3, 2, 1, 1}},
      {"corners", {{0, 0}, {7, 5}}, gif::Rect{0, 0, 8, 6}},
      {"two rows apart", {{5, 1}, {2, 4}}, gif::Rect{2, 1, 4, 4}},
      {"last column", {{7, 3}}, gif::Rect{7, 3, 1, 1}},
  };
  for (const auto& c : cases) {
    Frame next = base;
    for (auto [x, y] : c.pixels) put(next, w, x, y, 10, 20, 31);  // one unit of blue is a change
    EXPECT_EQ(gif::changed(base, next, w), c.want) << c.name;
  }
  // Alpha counts too: all four bytes are compared.
  Frame alpha = base;
  // Pixel 9 in rows of 8 is column 1 of row 1, and + 3 picks its alpha byte.
  alpha[4 * 9 + 3] = 254;
  EXPECT_EQ(gif::changed(base, alpha, w), (gif::Rect{1, 1, 1, 1}));
}

TEST(GifDelays, FollowTheSampleClock) {
  // 15 a second: 7, 6, 7, 7, 6, 7 …; 10 a second: 10 each.
  std::vector<std::uint64_t> at15;
  // A delay is the difference between two rounded clock times, not a rounded 6.67. The frame times
  // are 107 / 15 = 7, 207 / 15 = 13 and 307 / 15 = 20, which gives 7, 6 and 7, and the rounding
  // never adds up.
  for (std::uint32_t i = 0; i < 6; ++i) at15.push_back(gif::delay_cs(i, i + 1, 15));
  EXPECT_EQ(at15, (std::vector<std::uint64_t>{7, 6, 7, 7, 6, 7}));
  EXPECT_EQ(gif::delay_cs(4, 5, 10), 10u);
  // A frame that lasts from sample 3 to sample 17 takes the same clock: 113 - 20 = 93 cs, with no
  // sum of single delays.
  EXPECT_EQ(gif::delay_cs(3, 17, 15), (1700u + 7) / 15 - (300u + 7) / 15);
  EXPECT_EQ(gif::delay_cs(0, 0, 0), 0u);  // a rate of 0 counts as 1
}

TEST(GifFrameCount, FloatingPointNoiseIsAbsorbed) {
  struct Case {
    double seconds;
    std::uint32_t fps;
    std::uint32_t want;
  };
  // 1.0 - 0.7 is slightly more than 0.3, so a plain rounding up of ten times that would give 4
  // instead of 3. Real fractions still round up: 30.05 * 15 = 450.75 gives 451. The result is at
  // least 1, and a huge length stops at the largest 32-bit value instead of wrapping.
  for (const Case& c : std::vector<Case>{{1.0 - 0.7, 10, 3},
                                         {2.0, 10, 20},
                                         {0.01, 15, 1},
                                         {0.0, 10, 1},
                                         {1.0, 0, 1},
                                         {30.05, 15, 451},
                                         {1e12, 15, 4'294'967'295u}}) {
    EXPECT_EQ(gif::frame_count(c.seconds, c.fps), c.want) << c.seconds << " s at " << c.fps;
  }
}

TEST(GifFile, LayoutOfTheBlocks) {
  const std::uint32_t w = 5, h = 3;
  Frame a = solid(w, h, 1, 2, 3);
  Frame b = a;
  // One changed pixel keeps the second frame from being merged into the first, so the first lasts
  // 10 cs.
  put(b, w, 4, 2, 9, 9, 9);
  auto bytes = gif::gif_in_memory(std::vector<Frame>{a, b}, w, h, 10).value();
  // Sizes are two bytes each, low byte first. In the flag bytes 0x80 says that a colour table
  // follows, and its low bits of 0 mean two entries, the smallest table the format has. The list
  // stops before the compressed pixels.
  const std::vector<std::uint8_t> head = {
      'G',  'I',  'F',  '8',  '9', 'a', 5,   0,   3,   0,
      0x80, 0,    0,    0,    0,   0,   0,   0,   0,  // screen, 2-entry black table
      0x21, 0xFF, 0x0B, 'N',  'E', 'T', 'S', 'C', 'A', 'P',
      'E',  '2',  '.',  '0',  3,   1,   0,   0,   0,          // loop forever
      0x21, 0xF9, 4,    0x04, 10,  0,   0,   0,               // keep, 10 cs, no transparency
      0x2C, 0,    0,    0,    0,   5,   0,   3,   0,   0x80,  // whole canvas, 2-entry local table
      1,    2,    3,    0,    0,   0};                        // the one colour, padded black
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);
  // 0x3B is the trailer that ends a GIF.
  EXPECT_EQ(bytes.back(), 0x3B);
}

TEST(GifFile, IdenticalFramesGiveOneFrameLastingTheWholePart) {
  const std::vector<Frame> frames(12, solid(16, 9, 200, 100, 50));
  auto gif = encode_and_read(frames, 16, 9, 15);
  ASSERT_EQ(gif.frames.size(), 1u);
  // The end of the twelfth frame is (1200 + 7) / 15 = 80, where twelve rounded delays of 7 would
  // give 84.
  EXPECT_EQ(gif.frames[0].delay_cs, 80);  // 12 frames at 15 a second
  EXPECT_EQ(gif.global_entries, 2);
}

TEST(GifFile, OnePixelChangeIsAOneByOneFrame) {
  const std::uint32_t w = 20, h = 10;
  Frame a = with_colours(w, h, 7);
  Frame b = a;
  // The pixel gets a colour that the first frame lacks, so the small frame has to bring its own
  // table.
  put(b, w, 13, 6, 250, 1, 2);
  auto gif = encode_and_read({a, b, b}, w, h, 10);
  ASSERT_EQ(gif.frames.size(), 2u);
  const auto& first = gif.frames[0];
  EXPECT_EQ(first.transparent, -1);
  EXPECT_EQ(first.table_entries, 8);  // 7 colours padded to a power of two
  EXPECT_EQ(first.disposal, 1);
  const auto& second = gif.frames[1];
  EXPECT_EQ((std::vector<int>{second.left, second.top, second.width, second.height}), (std::vector<int>{13, 6, 1, 1}));
  EXPECT_EQ(second.transparent, -1);  // every pixel of it changed
  EXPECT_EQ(second.delay_cs, 20);     // it lasts the unchanged third frame too
  // The canvas is the whole picture after this frame is drawn over the first, so it is compared
  // with all of b and not just with one pixel.
  EXPECT_TRUE(same_rgb(second.canvas, b));
}

TEST(GifFile, UnchangedPixelsInsideTheRectangleAreTransparent255) {
  const std::uint32_t w = 10, h = 10;
  Frame a = solid(w, h, 0, 0, 0);
  Frame b = a;
  put(b, w, 2, 2, 255, 0, 0);
  put(b, w, 6, 5, 0, 255, 0);
  auto gif = encode_and_read({a, b}, w, h, 10);
  ASSERT_EQ(gif.frames.size(), 2u);
  const auto& second = gif.frames[1];
  // The changes at (2, 2) and (6, 5) span columns 2 to 6 and rows 2 to 5: 5 by 4, or 20 pixels, of
  // which 18 did not change.
  EXPECT_EQ((std::vector<int>{second.left, second.top, second.width, second.height}), (std::vector<int>{2, 2, 5, 4}));
  EXPECT_EQ(second.transparent, 255);
  // Two colours would fit a tiny table, but index 255 has to exist for transparency, so the table
  // has its full 256 entries.
  EXPECT_EQ(second.table_entries, 256);
  EXPECT_EQ(std::count(second.set.begin(), second.set.end(), true), 2);
  EXPECT_TRUE(same_rgb(second.canvas, b));
}

TEST(GifFile, ExactPaletteUpTo255ColoursAndTheQuantiserBeyond) {
  const std::uint32_t w = 32, h = 32;
  // 255 colours fit beside the reserved last index, so the palette is exact. The table is still
  // padded to 256, the next power of two.
  const Frame exact = with_colours(w, h, 255);
  auto kept = encode_and_read({exact}, w, h, 10);
  ASSERT_EQ(kept.frames.size(), 1u);
  EXPECT_EQ(kept.frames[0].table_entries, 256);
  EXPECT_TRUE(same_rgb(kept.frames[0].canvas, exact));

  // Enough pixels that a tenth of them trains the network well.
  const std::uint32_t mw = 128, mh = 128;
  const Frame many = with_colours(mw, mh, 256);
  auto quantised = encode_and_read({many}, mw, mh, 10);
  ASSERT_EQ(quantised.frames.size(), 1u);
  EXPECT_EQ(quantised.frames[0].transparent, -1);
  EXPECT_FALSE(same_rgb(quantised.frames[0].canvas, many));  // 255 entries cannot hold 256 colours
  // …but every colour lands near its own.
  std::uint64_t error = 0;
  for (std::size_t i = 0; i < many.size(); i += 4) {
    for (int c = 0; c < 3; ++c)
      error += static_cast<std::uint64_t>(std::abs(quantised.frames[0].canvas[i + c] - many[i + c]));
  }
  // The mean error for one channel of one pixel, on the scale of 0 to 255.
  EXPECT_LT(double(error) / (mw * mh * 3), 8.0);
}

TEST(GifFile, DelaysAt15AddUpAndFramesDecodeToTheSource) {
  // Moving boxes over a few colours: every frame is exact, and the delays sum to the part.
  const std::uint32_t w = 48, h = 32;
  std::vector<Frame> frames;
  Frame f = solid(w, h, 240, 240, 240);
  for (std::uint32_t k = 0; k < 31; ++k) {
    if (k % 4 != 3) {  // every fourth frame repeats the one before
      // The moving column gets a new red value at each step, so a changed frame differs from the
      // last one even where the columns' rows are the same.
      for (std::uint32_t y = 4; y < 12; ++y) put(f, w, (k + 5) % w, y, static_cast<std::uint8_t>(k * 8), 30, 200);
      put(f, w, k % w, (k * 7) % h, 0, static_cast<std::uint8_t>(k), 0);
    }
    frames.push_back(f);
  }
  auto gif = encode_and_read(frames, w, h, 15);
  ASSERT_FALSE(gif.frames.empty());
  int total = 0;
  std::uint32_t sampled = 0;
  // total is the moment at which the current GIF frame starts. The fourth starts at 7 + 6 + 14 =
  // 27 cs, and (400 + 7) / 15 = 27 makes it sampled frame 4, as frame 3 was the repeat.
  for (const auto& d : gif.frames) {
    // The sampled frame this one shows is the last one before the next GIF frame starts.
    while (sampled + 1 < frames.size() && (100 * (sampled + 1) + 7) / 15 <= static_cast<std::uint32_t>(total))
      ++sampled;
    EXPECT_TRUE(same_rgb(d.canvas, frames[sampled])) << "at " << total << " cs";
    total += d.delay_cs;
  }
  // 3107 / 15 = 207 cs, the rounded end of the last sampled frame: merging repeated frames loses
  // no time.
  EXPECT_EQ(total, (100 * 31 + 7) / 15);
  EXPECT_EQ(gif.frames[0].delay_cs, 7);
  EXPECT_EQ(gif.frames[1].delay_cs, 6);
  EXPECT_EQ(gif.frames[2].delay_cs, 7 + 7);  // the fourth sampled frame repeats the third
}

TEST(GifFile, RefusesEmptyListsOversizedCanvasesAndWrongSizes) {
  EXPECT_EQ(gif::gif_bytes({}, 4, 4, 10).error(), "there were no frames");
  // The size fields have two bytes, so 65535 is the largest side. The frame is too small as well,
  // so this text also shows that the canvas is checked before the frames.
  EXPECT_EQ(gif::gif_bytes(std::vector<Frame>{solid(1, 1, 0, 0, 0)}, 65536, 1, 10).error(),
            "the GIF would be too large");
  // A frame of 3 by 3 has 36 bytes where a canvas of 4 by 4 needs 64.
  EXPECT_FALSE(gif::gif_bytes(std::vector<Frame>{solid(3, 3, 0, 0, 0)}, 4, 4, 10).has_value());
}

TEST(NeuQuant, DeterministicAndCloseOnAPhotoLikeGradient) {
  const std::uint32_t w = 120, h = 90;
  Frame f(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The largest values are 238, 207 and 208, so no channel wraps and the gradient has no
      // jumps.
      put(f, w, x, y, static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 2 + x / 4),
          static_cast<std::uint8_t>((x + y) & 0xFF));
    }
  }
  // Two networks trained on the same picture must agree, as the same frames have to give the same
  // file each time.
  const neuquant::NeuQuant a(10, 255, f);
  const neuquant::NeuQuant b(10, 255, f);
  EXPECT_EQ(a.palette_rgb(), b.palette_rgb());
  ASSERT_EQ(a.palette_rgb().size(), 255u * 3);
  const auto palette = a.palette_rgb();
  double error = 0;
  for (std::size_t i = 0; i < f.size(); i += 4) {
    // index_of gives the number of a palette entry, and each entry takes three bytes.
    const std::size_t e = 3 * std::size_t{a.index_of(f[i], f[i + 1], f[i + 2])};
    for (int c = 0; c < 3; ++c) error += std::abs(int(palette[e + c]) - int(f[i + c]));
  }
  EXPECT_LT(error / (w * h * 3), 8.0);  // the untrained grey diagonal is off by about 50
}

// A reader of frames held in memory, with a hook after each delivered frame.
gif::FrameReader held_reader(std::vector<Frame> frames,
                             std::function<void(std::uint32_t, record::clip::Work&)> after = {}) {
  // The reader owns its frames and uses only the count, the Work and the sink; the path, times and
  // sizes are ignored. The cancel flag is looked at before each frame, so one set in the hook
  // stops the next delivery. An error from the sink goes back unchanged.
  return [frames = std::move(frames), after](
             const std::filesystem::path&, double, std::uint32_t, std::uint32_t count, std::uint32_t, std::uint32_t,
             record::clip::Work& work, const gif::FrameSink& sink) -> std::expected<void, record::clip::WorkError> {
    // The shorter of the two limits wins, so an empty list ends as a success with nothing
    // delivered.
    for (std::uint32_t k = 0; k < count && k < frames.size(); ++k) {
      if (work.cancelled()) return std::unexpected(record::clip::WorkError(record::clip::Cancelled{}));
      if (auto r = sink(frames[k]); !r) return r;
      if (after) after(k, work);
    }
    return {};
  };
}

TEST(GifEncode, WritesANewFileWithTheUsualPermissions) {
  test_support::TempDir dir;
  const auto out = dir / "a.gif";
  std::vector<Frame> frames = {solid(8, 8, 1, 1, 1), solid(8, 8, 2, 2, 2)};
  // The umask belongs to the whole process. It is fixed at 022 so that the expected mode of 0644
  // does not depend on who runs the test, and put back right after the encoding.
  const mode_t old = ::umask(022);
  record::clip::Work work;
  // 0.2 seconds at 10 a second asks for both frames. The video's path is never opened, since this
  // reader ignores it.
  auto size = gif::encode(held_reader(frames), "v.mp4", out, 0, 0.2, 8, 8, 10, work);
  ::umask(old);
  ASSERT_TRUE(size.has_value()) << size.error().message();
  EXPECT_EQ(*size, std::filesystem::file_size(out));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Writing to disk and encoding in memory must give the same bytes.
  EXPECT_EQ(gif_support::bytes_of(out), gif::gif_in_memory(frames, 8, 8, 10).value());

  // An existing file is never overwritten.
  test_support::write_file(out, "mine");
  // The old contents can survive only if the file is created exclusively, before any byte is
  // written.
  auto again = gif::encode(held_reader(frames), "v.mp4", out, 0, 0.2, 8, 8, 10, work);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "could not make the GIF's file: File exists");
  EXPECT_EQ(test_support::read_file(out), "mine");
}

TEST(GifEncode, CancelAndReaderFailuresStopTheWriting) {
  test_support::TempDir dir;
  std::vector<Frame> frames;
  for (int k = 0; k < 40; ++k) frames.push_back(with_colours(16, 16, 3 + k));
  record::clip::Work work;
  std::uint32_t delivered = 0;
  auto cancelled = gif::encode(held_reader(frames,
                                           [&](std::uint32_t k, record::clip::Work& w) {
                                             delivered = k + 1;
                                             // Set after the third frame was delivered, so the
                                             // reader stops before the fourth and delivered stays
                                             // at 3 of 40.
                                             if (k == 2) w.cancel = true;
                                           }),
                               "v.mp4", dir / "c.gif", 0, 4.0, 16, 16, 10, work);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().is_cancelled());
  EXPECT_EQ(delivered, 3u);

  // The first Work stays cancelled, so the next runs need a new one.
  record::clip::Work fresh;
  auto failing = [](const std::filesystem::path&, double, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    record::clip::Work&, const gif::FrameSink&) -> std::expected<void, record::clip::WorkError> {
    return std::unexpected(record::clip::WorkError("reading the recording took too long"));
  };
  auto failed = gif::encode(failing, "v.mp4", dir / "f.gif", 0, 1, 16, 16, 10, fresh);
  ASSERT_FALSE(failed.has_value());
  // The reader's own text comes through unchanged, with nothing put around it.
  EXPECT_EQ(failed.error().message(), "reading the recording took too long");

  // The reader succeeds but delivers nothing. The encoder has to notice that by itself, and gives
  // the same text as for an empty list in memory.
  auto none = gif::encode(held_reader({}), "v.mp4", dir / "n.gif", 0, 1, 16, 16, 10, fresh);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "there were no frames");
}

TEST(GifEncode, AFullDiskFailsWithTheSystemsText) {
  test_support::TempDir dir;
  const auto small = dir / "small";
  std::filesystem::create_directories(small);
  // A file system of 32 KB fills up for real. Mounting needs privileges, so the test is skipped
  // without them.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32k") != 0) {
    GTEST_SKIP() << "a small tmpfs needs root: " << std::strerror(errno);
  }
  std::vector<Frame> frames;
  // The number of colours differs from frame to frame, so none can be merged away and the file
  // outgrows the space.
  for (std::uint32_t k = 0; k < 12; ++k) frames.push_back(with_colours(128, 128, 100 + 10 * k));
  record::clip::Work work;
  auto full = gif::encode(held_reader(frames), "v.mp4", small / "a.gif", 0, 1.2, 128, 128, 10, work);
  ::umount2(small.c_str(), MNT_DETACH);
  // The unmount stands before the checks because a failed ASSERT leaves the function at once, and
  // the mount would stay inside the temporary directory.
  ASSERT_FALSE(full.has_value());
  EXPECT_NE(full.error().message().find("No space left on device"), std::string::npos) << full.error().message();
}

}  // namespace
