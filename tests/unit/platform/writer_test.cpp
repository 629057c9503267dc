// The MP4 writer from the media module: pictures handed to its video input come out of the file
// in order, at their times, up to the last one, repeats of a picture included.
#include "platform/ffmpeg/writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "platform/ffmpeg/frame_reader.hpp"
#include "test_support.hpp"

namespace {

constexpr std::uint32_t W = 64;
constexpr std::uint32_t H = 48;
constexpr std::uint32_t FPS = 30;
constexpr int FRAMES = 90;

// Frame i: the left half at one grey, the right half at another, far enough apart to survive
// the encoder, so that each of the 90 frames can be told from the others.
std::pair<int, int> greys_of(int i) { return {30 + (i % 10) * 20, 30 + (i / 10) * 20}; }

record::Sample picture(int i) {
  auto p = std::make_shared<record::Payload>();
  p->width = W;
  p->height = H;
  p->stride = W * 4;
  p->bytes.resize(static_cast<std::size_t>(p->stride) * H);
  auto [left, right] = greys_of(i);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      auto v = static_cast<std::uint8_t>(x < W / 2 ? left : right);
      auto* px = &p->bytes[y * p->stride + x * 4];
      px[0] = px[1] = px[2] = v;
      px[3] = 255;
    }
  }
  record::Sample s;
  s.type = static_cast<int>(record::Lane::Screen);
  s.pts_ns = 5'000'000'000 + static_cast<std::int64_t>(i) * 1'000'000'000 / FPS;
  s.payload = std::move(p);
  return s;
}

// Each picture is handed over `times` times in a row, the repeats sharing its memory as an idle
// screen's do; frame i of the file must show picture i / times.
void writes_in_order(int times) {
  SCOPED_TRACE(testing::Message() << "each picture " << times << " times");
  test_support::TempDir dir;
  record::WriterSpec spec;
  spec.file = dir / "out.mp4";
  spec.width = W;
  spec.height = H;
  spec.fps = FPS;
  auto writer = platform::ffmpeg::open_writer(spec);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  auto& w = **writer;
  const std::int64_t start = picture(0).pts_ns;
  auto at = [&](int i) { return start + static_cast<std::int64_t>(i) * 1'000'000'000 / FPS; };
  w.start_session(start);
  // Handed over as fast as the input takes them: a burst well beyond the entry queue.
  record::Sample shown;
  for (int i = 0; i < FRAMES; ++i) {
    if (i % times == 0) shown = picture(i / times);
    while (!w.ready(record::Lane::Screen)) std::this_thread::yield();
    ASSERT_TRUE(w.append(record::Lane::Screen, record::retimed(shown, at(i)))) << i;
  }
  w.end_session(at(FRAMES - 1));
  w.mark_finished(record::Lane::Screen);
  std::promise<void> finished;
  w.finish([&] { finished.set_value(); });
  finished.get_future().wait();
  ASSERT_FALSE(w.error().has_value()) << *w.error();

  auto reader = platform::ffmpeg::FrameReader::open(spec.file, W, H);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  for (int i = 0; i < FRAMES; ++i) {
    auto frame = (*reader)->at((i + 0.5) / FPS);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    ASSERT_EQ(frame->width, W);
    auto [left, right] = greys_of(i / times);
    auto grey_at = [&](std::uint32_t x) { return static_cast<int>(frame->pixels[(H / 2 * W + x) * 4]); };
    EXPECT_NEAR(grey_at(W / 4), left, 8) << "frame " << i;
    EXPECT_NEAR(grey_at(W * 3 / 4), right, 8) << "frame " << i;
  }
}

TEST(Mp4Writer, EveryPictureIsWrittenInOrderAtItsTime) { writes_in_order(1); }

// An unchanged screen's repeats are not converted again but share the converted frame; a new
// picture after them must not write over a frame a repeat still waits with.
TEST(Mp4Writer, RepeatsOfAnUnchangedPictureShowItAndTheNextPictureIsItsOwn) { writes_in_order(3); }

}  // namespace
