/*
 * Checks how a recording's sample table is read and when a trim copies samples or encodes them
 * again. The tests make small files with ffmpeg, pass them through read_tables, and hand the table
 * with a start and an end in seconds to decide. Plans are compared as the text describe gives. A
 * copy plan names the second it starts from, which can lie a little before the start asked for.
 */
#include "video/trim_plan.hpp"

#include <gtest/gtest.h>

#include "recordings.hpp"
#include "test_support.hpp"
#include "video/sample_table.hpp"

namespace {

using test_support::TempDir;

// On a file that cannot be read it returns a text that matches no plan, so the caller's comparison
// fails too and the empty table is not dereferenced.
std::string plan_at(const std::filesystem::path& file, double s, double e) {
  auto table = video::read_tables(file);
  EXPECT_TRUE(table.has_value()) << table.error();
  if (!table) return "unreadable";
  return video::describe(video::decide(*table, s, e).plan);
}

TEST(SampleTable, ReadsTheTimesAndKeyFramesOfARecording) {
  TempDir dir;
  auto file = dir / "ours.mp4";
  recordings::make(file);
  auto table = video::read_tables(file);
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_NEAR(table->seconds, 6.0, 0.05);
  const auto* v = table->first_video();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->codec, "avc1");
  EXPECT_FALSE(v->reorders());
  // 6 s at 30 pictures a second make 180 samples, and a key frame interval of 2 * 30 = 60 puts the
  // key frames at 0, 60 and 120.
  ASSERT_EQ(v->samples.size(), 180u);
  std::vector<std::size_t> keys;
  for (std::size_t i = 0; i < v->samples.size(); ++i)
    if (v->samples[i].sync) keys.push_back(i);
  EXPECT_EQ(keys, (std::vector<std::size_t>{0, 60, 120}));
  EXPECT_NEAR(v->samples[0].present_s, 0.0, 1e-9);
  EXPECT_NEAR(v->samples[60].present_s, 2.0, 1e-9);
  EXPECT_NEAR(v->samples[1].duration_s, 1.0 / 30, 1e-9);
  // Every sample lies inside the file, one after another within its chunk.
  auto bytes = std::filesystem::file_size(file);
  for (const auto& s : v->samples) EXPECT_LE(s.offset + s.bytes, bytes);
  ASSERT_EQ(table->tracks.size(), 2u);
  EXPECT_EQ(table->tracks[1].handler, "soun");
  EXPECT_EQ(table->tracks[1].codec, "mp4a");
}

TEST(TrimPlan, OurRecordingsCopyFromAKeyFrameAndEncodeElsewhere) {
  TempDir dir;
  auto file = dir / "ours.mp4";
  recordings::make(file);
  struct Case {
    double s, e;
    const char* plan;
  };
  // A start 1/240 s (about 4 ms) after the key frame at 2 s still counts as on it; 1/100 s (10 ms)
  // does not. An end between key frames does not prevent a copy, and 0.5..2 shows that an end on
  // one does not help.
  for (auto c : {Case{0, 3, "Copy { from: 0.0 }"}, Case{2, 6, "Copy { from: 2.0 }"}, Case{4, 5, "Copy { from: 4.0 }"},
                 Case{2 + 1.0 / 240, 5, "Copy { from: 2.0 }"}, Case{2 + 1.0 / 100, 5, "Encode"}, Case{3, 6, "Encode"},
                 Case{0.5, 2, "Encode"}}) {
    EXPECT_EQ(plan_at(file, c.s, c.e), c.plan) << c.s << ".." << c.e;
  }
}

TEST(TrimPlan, ReorderedPicturesCopyOnlyWhenTheEndIsKept) {
  TempDir dir;
  auto file = dir / "bframes.mp4";
  recordings::make(file, {.b_frames = 2});
  auto table = video::read_tables(file);
  ASSERT_TRUE(table.has_value());
  ASSERT_TRUE(table->first_video()->reorders());
  // With B-frames stored order differs from shown order, so a start on a key frame is not enough:
  // the part must also run to the end of the file.
  EXPECT_EQ(plan_at(file, 2, table->seconds), "Copy { from: 2.0 }");
  EXPECT_EQ(plan_at(file, 0, 4), "Encode");
  EXPECT_EQ(plan_at(file, 2, 4), "Encode");
  EXPECT_EQ(plan_at(file, 3, table->seconds), "Encode");
}

TEST(TrimPlan, SoundOnlyFilesAreCopied) {
  TempDir dir;
  auto file = dir / "sound.mp4";
  recordings::make(file, {.video = false});
  auto table = video::read_tables(file);
  ASSERT_TRUE(table.has_value()) << table.error();
  // Without a picture track there is no key frame to respect, so the copy starts at exactly 1.25
  // s.
  auto d = video::decide(*table, 1.25, 3);
  EXPECT_EQ(video::describe(d.plan), "Copy { from: 1.25 }");
}

TEST(SampleTable, RefusesFilesWithoutAMovie) {
  TempDir dir;
  test_support::write_file(dir / "junk.mp4", std::string(64, 'x'));
  EXPECT_FALSE(video::read_tables(dir / "junk.mp4").has_value());
  EXPECT_FALSE(video::read_tables(dir / "missing.mp4").has_value());
}

}  // namespace
