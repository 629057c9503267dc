/*
 * Checks single pictures and runs of frames taken from recordings as RGBA pixels. Pictures from
 * real files are compared with ffmpeg's by `recordings::psnr`, where higher means closer, because
 * two decoding paths need not agree to the last bit. `poster::frames` reads a file and hands each
 * picture to a sink, whose returned error ends the run. `poster::frames_from` is given a function
 * in place of the file, so the tests can make a source stall or fail at a chosen time.
 */
#include "video/poster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "recordings.hpp"
#include "test_support.hpp"

namespace {

using poster::FrameTimes;
using poster::Rgba;
using record::clip::Work;
using record::clip::WorkError;
using test_support::TempDir;

TEST(PosterFrame, MatchesWhatFfmpegShowsAtOneSecond) {
  TempDir dir;
  recordings::make(dir / "plain.mp4", {.seconds = 3, .width = 320, .height = 240, .sound = false});
  auto frame = poster::frame(dir / "plain.mp4", 640);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(frame->width, 320u) << "never enlarged";
  EXPECT_EQ(frame->height, 240u);
  EXPECT_GE(recordings::psnr(frame->pixels, recordings::ffmpeg_rgba(dir / "plain.mp4", 1.0)), 35);
  // Starts at 3 and steps by 4 to visit the alpha bytes: the whole picture must be opaque.
  for (std::size_t i = 3; i < frame->pixels.size(); i += 4) ASSERT_EQ(frame->pixels[i], 255);

  // The longer side is brought to 100 and the other follows: 240 * 100 / 320 = 75.
  auto small = poster::frame(dir / "plain.mp4", 100);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->width, 100u);
  EXPECT_EQ(small->height, 75u);
  auto dot = poster::frame(dir / "plain.mp4", 0);
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(dot->width, 1u) << "an edge of 0 counts as 1";
  EXPECT_EQ(dot->height, 1u);
}

TEST(PosterFrame, RotatedRecordingsComeOutUpright) {
  TempDir dir;
  for (int degrees : {90, 270}) {
    auto file = dir / ("rot" + std::to_string(degrees) + ".mp4");
    recordings::make(file, {.seconds = 2, .width = 320, .height = 180, .sound = false, .rotate = degrees});
    auto frame = poster::frame(file, 640);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    // The coded picture is 320x180, so a quarter turn swaps the sides.
    EXPECT_EQ(frame->width, 180u);
    EXPECT_EQ(frame->height, 320u);
    // ffmpeg turns the coded picture before converting its colours, so the edges of the
    // pattern differ a little; the picture turned the other way differs a lot.
    auto upright = recordings::ffmpeg_rgba(file, 1.0);
    auto wrong_way = upright;
    // Seen as 32-bit values, whole pixels are reversed and the channels keep their order.
    // Reversing all pixels is a half turn, which is exactly the difference between turning by 90
    // and by 270 degrees.
    auto* px = reinterpret_cast<std::uint32_t*>(wrong_way.data());
    std::reverse(px, px + wrong_way.size() / 4);
    double right = recordings::psnr(frame->pixels, upright);
    EXPECT_GE(right, 25) << degrees;
    // The size alone cannot tell the two directions apart, as both give 180x320. The margin of 5
    // makes sure that the right one is clearly closer.
    EXPECT_GT(right, recordings::psnr(frame->pixels, wrong_way) + 5) << degrees;
  }
}

TEST(PosterFrame, AShortVideoStillGivesOne) {
  TempDir dir;
  // The recording ends before the one second mark from which the poster is otherwise taken.
  recordings::make(dir / "short.mp4", {.seconds = 0.5, .width = 160, .height = 120});
  auto frame = poster::frame(dir / "short.mp4", 640);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(frame->width, 160u);
  test_support::write_file(dir / "junk.mp4", "not a movie");
  EXPECT_FALSE(poster::frame(dir / "junk.mp4", 640).has_value());
}

TEST(PosterFrames, ARunAtAFixedRateInTimeOrder) {
  TempDir dir;
  recordings::make(dir / "clip.mp4", {.seconds = 3, .width = 320, .height = 240, .sound = false});
  Work work;
  std::vector<std::vector<std::uint8_t>> got;
  auto sink = [&](std::span<const std::uint8_t> rgba) -> std::optional<WorkError> {
    got.emplace_back(rgba.begin(), rgba.end());
    return std::nullopt;
  };
  // The result is an optional error, so false means success. A count of 0 succeeds without calling
  // the sink.
  EXPECT_FALSE(poster::frames(dir / "clip.mp4", {.start = 0, .fps = 10, .count = 0}, 160, 120, work, sink));
  EXPECT_TRUE(got.empty());

  // 160x100 is not the recording's 4:3 shape, so the frames must be fitted to the exact size asked
  // for, 64000 bytes each.
  auto failed = poster::frames(dir / "clip.mp4", {.start = 0.5, .fps = 10, .count = 12}, 160, 100, work, sink);
  ASSERT_FALSE(failed) << failed->message();
  ASSERT_EQ(got.size(), 12u);
  for (const auto& f : got) EXPECT_EQ(f.size(), 160u * 100 * 4);
  EXPECT_EQ(work.progress.load(), 1000u);
  // Frame k is the picture shown at start + k / fps.
  auto expected = poster::frame(dir / "clip.mp4", 640);  // the picture at 1.0 s = frame 5
  ASSERT_TRUE(expected.has_value());
  auto scaled = poster::sized(expected->width, expected->height, expected->pixels, 160, 100);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_GE(recordings::psnr(got[5], *scaled), 30);
  // Frame 4 shows 0.9 seconds. It must match less well than frame 5, or a run shifted by one frame
  // would go unnoticed.
  EXPECT_LT(recordings::psnr(got[4], *scaled), recordings::psnr(got[5], *scaled));

  // The sink's error ends the run.
  int calls = 0;
  auto stop = poster::frames(dir / "clip.mp4", {.start = 0, .fps = 10, .count = 10}, 16, 12, work,
                             [&](std::span<const std::uint8_t>) -> std::optional<WorkError> {
                               // Fails on the third of ten frames. The count checked below shows
                               // that the sink is not called again after its error.
                               return ++calls == 3 ? std::optional<WorkError>("full") : std::nullopt;
                             });
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->message(), "full");
  EXPECT_EQ(calls, 3);
}

TEST(PosterFrames, StalledOrFailingSourcesAndCancelEndTheRun) {
  Rgba tiny{2, 2, std::vector<std::uint8_t>(16, 9)};
  auto sink = [](std::span<const std::uint8_t>) -> std::optional<WorkError> { return std::nullopt; };
  // Twenty pictures, 0.1 seconds apart, from 0 to 1.9.
  FrameTimes times{.start = 0, .fps = 10, .count = 20};
  {
    Work work;
    auto stalled = poster::frames_from(
        [tiny](double t) -> std::expected<Rgba, std::string> {
          // The picture at 0.3 is the first to be late: it takes 400 ms where the run waits 100 ms
          // at most.
          if (t > 0.25) std::this_thread::sleep_for(std::chrono::milliseconds(400));
          return tiny;
        },
        times, 2, 2, work, sink, std::chrono::milliseconds(100));
    ASSERT_TRUE(stalled.has_value());
    EXPECT_EQ(stalled->message(), "reading the recording took too long");
  }
  {
    Work work;
    auto broken = poster::frames_from(
        [tiny](double t) -> std::expected<Rgba, std::string> {
          // The limit lies between two picture times, so rounding of the times cannot move it.
          // Pictures 0 to 0.4 arrive, five of twenty, which is 250 thousandths.
          if (t > 0.45) return std::unexpected("the recording gave no picture");
          return tiny;
        },
        times, 2, 2, work, sink);
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->message(), "the recording gave no picture");
    EXPECT_EQ(work.progress.load(), 250u) << "five frames of twenty were delivered";
  }
  {
    Work work;
    int delivered = 0;
    auto cancelled =
        poster::frames_from([tiny](double) -> std::expected<Rgba, std::string> { return tiny; }, times, 2, 2, work,
                            [&](std::span<const std::uint8_t>) -> std::optional<WorkError> {
                              // Cancelling from inside the sink must take effect before the next
                              // picture, so the count stays at four. The result is marked as
                              // cancelled, which sets it apart from a failure.
                              if (++delivered == 4) work.cancel = true;
                              return std::nullopt;
                            });
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_TRUE(cancelled->is_cancelled());
    EXPECT_EQ(delivered, 4);
  }
}

TEST(PosterSized, ScalesEachWayOnItsOwnAndKeepsAFittingBuffer) {
  std::vector<std::uint8_t> red(4 * 3 * 4);
  for (std::size_t i = 0; i < red.size(); i += 4) red[i] = 200, red[i + 3] = 255;
  // Moving a vector keeps its storage, so the same address afterwards proves that the buffer was
  // handed through.
  auto* before = red.data();
  auto same = poster::sized(4, 3, std::move(red), 4, 3);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->data(), before) << "no copy when the size fits";

  // Wider but lower than the source, so one side grows while the other shrinks. A single colour
  // must come out unchanged.
  auto wide = poster::sized(4, 3, *same, 10, 2);
  ASSERT_TRUE(wide.has_value());
  ASSERT_EQ(wide->size(), 10u * 2 * 4);
  for (std::size_t i = 0; i < wide->size(); i += 4) {
    EXPECT_EQ((*wide)[i], 200);
    EXPECT_EQ((*wide)[i + 1], 0);
  }
  // Half black, half white, shrunk to two pixels: each keeps its side.
  std::vector<std::uint8_t> halves(8 * 1 * 4, 0);
  for (std::size_t x = 4; x < 8; ++x) halves[x * 4] = 255;
  auto two = poster::sized(8, 1, halves, 2, 1);
  ASSERT_TRUE(two.has_value());
  // The limits leave room for the scaling filter to mix in a little from the other half.
  EXPECT_LT((*two)[0], 40);
  EXPECT_GT((*two)[4], 215);

  // 4 x 3 pixels need 48 bytes, so 47 is one too few.
  EXPECT_EQ(poster::sized(4, 3, std::vector<std::uint8_t>(47), 2, 2).error(), "the picture was not tightly packed");
  EXPECT_TRUE(poster::sized(4, 3, std::vector<std::uint8_t>(60), 2, 2).has_value()) << "a longer buffer is accepted";
}

}  // namespace
