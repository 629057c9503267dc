/*
 * Tests trimming at two levels and the naming helpers around it. The engine level writes a given
 * part to a given path and reports progress through a Work; the upper level checks the request,
 * picks a name in the captures folder, runs the job and may move the source to the Trash. Its view
 * of the application is a set of callbacks, which the fixture fills so that trashed files and
 * library changes are recorded. Results are judged by duration, first picture, log lines and the
 * files left in the folder.
 */
#include "video/trim.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <future>
#include <thread>

#include "recordings.hpp"
#include "diag/diag.hpp"
#include "test_support.hpp"
#include "util/registry.hpp"
#include "video/folder_words.hpp"
#include "video/poster.hpp"
#include "video/trim_engine.hpp"
#include "video/working.hpp"

namespace {

namespace fs = std::filesystem;
using record::clip::Work;
using test_support::TempDir;

// A failure returns an empty picture, for which psnr gives 0, so the caller's quality check fails
// instead of crashing.
std::vector<std::uint8_t> picture_at(const fs::path& file, double t) {
  auto reader = platform::ffmpeg::FrameReader::open(file, 4096, 4096);
  EXPECT_TRUE(reader.has_value());
  if (!reader) return {};
  auto frame = (*reader)->at(t);
  EXPECT_TRUE(frame.has_value());
  return frame ? frame->pixels : std::vector<std::uint8_t>{};
}

// Sorted because a directory is listed in no fixed order. Hidden names are included, so a work
// file left behind shows up in the comparisons.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::ranges::sort(out);
  return out;
}

// Returns the whole log so far. A test that must not match older lines notes the size first and
// searches from there.
std::string log_text() { return test_support::read_file(*diag::log_path()); }

// Checks the part [s, e] of `source` written to `out`: its length, sound and first picture.
void expect_part(const fs::path& source, const fs::path& out, double s, double e, bool sound = true) {
  // A stream that ffprobe does not report reads as 0 through the map's operator[], so a lost track
  // fails the check. The margin of 0.05 s is one and a half pictures at 30 a second.
  auto d = recordings::durations(out);
  EXPECT_NEAR(d["video"], e - s, 0.05) << out;
  if (sound) {
    EXPECT_NEAR(d["audio"], e - s, 0.05) << out;
  }
  // 35 dB allows a mean squared error of about 65025 / 3162 = 20.6, or some 4.5 levels a channel.
  // That leaves room for encoding loss, while a wrong picture of the moving test pattern should
  // fall below it.
  EXPECT_GE(recordings::psnr(picture_at(out, 0), picture_at(source, s)), 35) << "first picture of " << out;
}

// Gives each test its own captures folder and callbacks, and shares two source recordings among
// the tests because making them means running the encoder. Tests must not change the shared files;
// those that need a source in the captures folder copy one in with put.
class Trimming : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The registry outlives a suite and other suites register the same type, so it is added only
    // when absent.
    if (!registry::has<video::Working>()) registry::manage<video::Working>();
    shared_ = new TempDir;
    recordings::make(*shared_ / "ours.mp4");  // 6 s, key frames at 0, 2 and 4 s
    recordings::make(*shared_ / "bframes.mp4", {.b_frames = 2});
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    // The handler belongs to the process-wide Working, so one set by an earlier test would stay in
    // place. Progress messages are dropped here.
    video::working().emit = [](std::string_view, const nlohmann::json&) {};
    // The temporary folder may be reached through a symbolic link; the resolved form is what
    // returned paths are compared with.
    root_ = fs::canonical(dir_.path());
    // These callbacks capture the fixture, so a test that copies with_ and replaces one callback
    // still records into the same trashed_ and changed_.
    with_.captures_folder = [this] { return std::optional(root_); };
    with_.uploading = [](const fs::path&) { return false; };
    with_.linked = [](const fs::path&) { return false; };
    // Really removes the file, so that files_in shows the folder as it is after a move to the
    // Trash.
    with_.to_trash = [this](const fs::path& p) -> std::expected<void, std::string> {
      trashed_.push_back(p);
      fs::remove(p);
      return {};
    };
    with_.library_changed = [this] { ++changed_; };
  }
  fs::path ours() const { return *shared_ / "ours.mp4"; }
  // Copying onto an existing name throws, so a test must use a new name for each source it puts in
  // the folder.
  fs::path put(const fs::path& from, const std::string& name) const {
    fs::copy_file(from, root_ / name);
    return root_ / name;
  }

  static TempDir* shared_;
  TempDir dir_;
  fs::path root_;
  trim::Neighbours with_;
  std::vector<fs::path> trashed_;
  int changed_ = 0;
};
TempDir* Trimming::shared_ = nullptr;

TEST_F(Trimming, CopiesFromKeyFramesAndEncodesElsewhere) {
  struct Case {
    double s, e;
    const char* plan;
  };
  for (auto c : {Case{2, 5, "trim: Copy { from: 2.0 }"}, Case{2 + 1.0 / 240, 5, "trim: Copy { from: 2.0 }"},
                 Case{2 + 1.0 / 100, 4.5, "trim: Encode"}, Case{0.7, 3.2, "trim: Encode"}}) {
    auto out = root_ / "part.mp4";
    // The loop reuses one target name; without this a part left by the previous case could be
    // mistaken for this one's.
    fs::remove(out);
    Work job;
    auto log_before = log_text().size();
    auto failed = video::trim_engine::trim(ours(), out, job, c.s, c.e);
    ASSERT_FALSE(failed) << failed->message();
    // The search starts at the log's former end, because two cases expect the same line and the
    // second would otherwise match the first's.
    EXPECT_NE(log_text().find(c.plan, log_before), std::string::npos) << c.plan;
    // Progress counts in thousandths, so 1000 means done.
    EXPECT_EQ(job.progress.load(), 1000u);
    expect_part(ours(), out, c.s, c.e);
  }
}

TEST_F(Trimming, ReorderedPicturesAreCopiedOnlyToTheEnd) {
  auto source = *shared_ / "bframes.mp4";
  double length = recordings::durations(source)["video"];
  // The first pair runs to the end and can be copied. The second stops at 4 s, where reordered
  // pictures rule out a copy, so it is encoded; both must give the same length and first picture.
  for (auto [s, e] : {std::pair{2.0, length}, std::pair{2.0, 4.0}}) {
    auto out = root_ / "part.mp4";
    fs::remove(out);
    Work job;
    auto failed = video::trim_engine::trim(source, out, job, s, e);
    ASSERT_FALSE(failed) << failed->message();
    expect_part(source, out, s, e);
  }
}

TEST_F(Trimming, AnEncodedPartKeepsTheRotation) {
  auto source = root_ / "turned.mp4";
  // A 320x180 picture turned by 90 degrees is shown as 180x320, so the sizes below hold only if
  // the rotation survives encoding. The start at 0.5 s is off a key frame, which forces the
  // encode.
  recordings::make(source, {.seconds = 3, .width = 320, .height = 180, .sound = false, .rotate = 90});
  Work job;
  ASSERT_FALSE(video::trim_engine::trim(source, root_ / "part.mp4", job, 0.5, 2.5));
  auto frame = poster::frame(root_ / "part.mp4", 640);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 180u);
  EXPECT_EQ(frame->height, 320u);
  expect_part(source, root_ / "part.mp4", 0.5, 2.5, false);
}

TEST_F(Trimming, TheTrimmedCopyGoesBesideTheSource) {
  auto source = put(ours(), "Demo.mp4");
  // A start before the video is moved to 0 rather than refused, so the part is 0..2.
  auto made = trim::trim(with_, source.string(), -5, 2, false);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->path, (root_ / "Demo (trimmed).mp4").string());
  EXPECT_EQ(made->name, "Demo (trimmed).mp4");
  EXPECT_EQ(made->bytes, fs::file_size(root_ / "Demo (trimmed).mp4"));
  EXPECT_EQ(made->folder, root_.parent_path().filename().string() + " › " + root_.filename().string());
  EXPECT_FALSE(made->replaced);
  EXPECT_FALSE(made->linked);
  EXPECT_EQ(changed_, 1);
  expect_part(source, root_ / "Demo (trimmed).mp4", 0, 2);
  // The nine characters are the opening of the object, which pins path as the first key.
  EXPECT_EQ(trim::to_json(*made).dump().substr(0, 9), R"({"path":")");

  // Trimming the trimmed copy never replaces it: the next numbered name.
  auto again = trim::trim(with_, made->path, 0.5, 1.5, true);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->name, "Demo (trimmed) (2).mp4");
  // Here the source is itself a trimmed copy. Replacing means that it goes to the Trash while the
  // result keeps its own new name, Demo (trimmed) (2).mp4.
  EXPECT_TRUE(again->replaced);
  EXPECT_EQ(trashed_, std::vector<fs::path>{root_ / "Demo (trimmed).mp4"});
  EXPECT_EQ(files_in(root_), (std::vector<fs::path>{"Demo (trimmed) (2).mp4", "Demo.mp4"}));
  EXPECT_NE(log_text().find("trimmed a video to 0.50..1.50 of 2.0"), std::string::npos);
  EXPECT_NE(log_text().find("; the original is in the Trash"), std::string::npos);

  // A .mov source gives an .mp4 copy; a stretch ending 0.02 s before the end is trimmed.
  auto mov = put(ours(), "Clip.mov");
  auto from_mov = trim::trim(with_, mov.string(), 0, 5.98, false);
  ASSERT_TRUE(from_mov.has_value()) << from_mov.error();
  EXPECT_EQ(from_mov->name, "Clip (trimmed).mp4");
}

TEST_F(Trimming, ThePartIsCheckedBeforeAnythingIsWritten) {
  auto source = put(ours(), "Demo.mp4");
  // This file lies outside the test's own folder, so one from an earlier run may still be there
  // and is overwritten.
  fs::copy_file(ours(), dir_.path().parent_path() / "outside.mp4", fs::copy_options::overwrite_existing);
  const double nan = std::nan("");
  struct Case {
    std::string path;
    double s, e;
    const char* error;
  };
  // The source lasts 6 s, so 7..9 holds nothing of it. 1..1.48 keeps 0.48 s and is too short.
  // 0.005..5.995 cuts 5 ms at either end, which counts as no cut, whereas 20 ms at one end is
  // accepted in the test above.
  for (const auto& c : {
           Case{(dir_.path().parent_path() / "outside.mp4").string(), 1, 3,
                "This recording is no longer in your captures folder."},
           Case{source.string(), nan, 3, "Choose the part of the video to keep."},
           Case{source.string(), 1, std::numeric_limits<double>::infinity(), "Choose the part of the video to keep."},
           Case{source.string(), 2, 2, "Choose the part of the video to keep."},
           Case{source.string(), 7, 9, "Choose the part of the video to keep."},
           Case{source.string(), 1, 1.48, "Keep at least half a second of the video."},
           Case{source.string(), 0, 6, "Nothing was cut. Drag either end to choose what to keep."},
           Case{source.string(), 0.005, 5.995, "Nothing was cut. Drag either end to choose what to keep."},
       }) {
    auto got = trim::trim(with_, c.path, c.s, c.e, false);
    ASSERT_FALSE(got.has_value()) << c.s << ".." << c.e;
    EXPECT_EQ(got.error(), c.error) << c.s << ".." << c.e;
  }
  auto while_uploading = with_;
  while_uploading.uploading = [](const fs::path&) { return true; };
  EXPECT_EQ(trim::trim(while_uploading, source.string(), 1, 3, false).error(), "Trim is off while the video uploads.");
  // The refusals must come before a work file or a result is created, and before the library is
  // told of a change.
  EXPECT_EQ(files_in(root_), std::vector<fs::path>{"Demo.mp4"});
  EXPECT_EQ(changed_, 0);

  // 0.49 s passes, so the half-second limit has a little slack, which ends between 0.48 and 0.49
  // s.
  auto shortest = trim::trim(with_, source.string(), 1, 1.49, false);
  ASSERT_TRUE(shortest.has_value()) << shortest.error();
}

TEST_F(Trimming, TheSourceStaysWhenItIsSharedUploadingOrCannotBeTrashed) {
  auto source = put(ours(), "Demo.mp4");
  auto shared = with_;
  shared.linked = [](const fs::path&) { return true; };
  auto made = trim::trim(shared, source.string(), 2, 4, true);
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(made->replaced);
  EXPECT_TRUE(made->linked);
  EXPECT_NE(log_text().find("the original stays, it has a share link"), std::string::npos);

  auto started_uploading = with_;
  auto asked = std::make_shared<int>(0);
  // Answers no the first time and yes from then on, like an upload that begins during the trim, so
  // the source must be asked about again before it is trashed. The count sits behind a shared
  // pointer because std::function copies the lambda.
  started_uploading.uploading = [asked](const fs::path&) { return ++*asked > 1; };
  made = trim::trim(started_uploading, source.string(), 2, 4, true);
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(made->replaced);

  auto stuck = with_;
  stuck.to_trash = [](const fs::path&) -> std::expected<void, std::string> {
    return std::unexpected("Couldn’t move it to the Trash: no trash here");
  };
  // A failed move to the Trash does not fail the trim: the new video is kept, replaced is false
  // and the reason goes to the log.
  made = trim::trim(stuck, source.string(), 2, 4, true);
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(made->replaced);
  EXPECT_NE(log_text().find("the trimmed video's original stays: Couldn’t move it to the Trash: no trash here"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(trashed_.empty());
}

TEST_F(Trimming, ABusyOrCancelledJobLeavesNothingBehind) {
  auto source = put(ours(), "Demo.mp4");
  std::promise<void> started;
  std::atomic<bool> release{false};
  auto other = std::async(std::launch::async, [&] {
    return video::work_on<int>(source, "video-gif", "make a GIF", [&](Work&) -> std::expected<int, video::WorkError> {
      started.set_value();
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 1;
    });
  });
  // The promise is set inside the job's body, so after this wait the source is surely taken and
  // the trim must be refused.
  started.get_future().wait();
  EXPECT_EQ(trim::trim(with_, source.string(), 1, 3, false).error(), video::BUSY);
  // Has to come before get, since the other job loops until it is released.
  release = true;
  other.get();

  // A long encode, cancelled as soon as it is registered.
  auto longer = root_ / "Long.mp4";
  recordings::make(longer, {.seconds = 20, .width = 640, .height = 360});
  auto job = std::async(std::launch::async, [&] { return trim::trim(with_, longer.string(), 0.5, 19, false); });
  // Stops when the job is registered or when the trim has already returned; without the second
  // condition an early failure would loop here for good.
  while (video::working().count() == 0 && job.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  ASSERT_TRUE(video::cancel(root_, longer.string()).has_value());
  EXPECT_EQ(job.get().error(), "cancelled");
  EXPECT_EQ(files_in(root_), (std::vector<fs::path>{"Demo.mp4", "Long.mp4"}));
  EXPECT_EQ(changed_, 0);
}

TEST_F(Trimming, AFullDiskSaysSoAndLeavesNoWorkFile) {
  auto small = root_ / "small";
  fs::create_directory(small);
  auto bytes = fs::file_size(ours());
  // The disk holds the source plus 64 KiB, too little for a second video of about 5 s. Mounting
  // needs privileges, so the test is skipped where it is not allowed.
  auto options = "size=" + std::to_string(bytes + 64 * 1024);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, options.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Unmounts on each way out, including a failed ASSERT, and does so before the fixture removes
  // its temporary folder. MNT_DETACH lets it succeed while a file there is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  fs::copy_file(ours(), small / "Demo.mp4");
  auto in_small = with_;
  in_small.captures_folder = [small] { return std::optional(small); };
  for (auto [s, e] : {std::pair{0.0, 5.0}, std::pair{0.5, 5.5}}) {  // the copy, then the encode
    auto got = trim::trim(in_small, (small / "Demo.mp4").string(), s, e, false);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "There isn’t enough space on the disk.");
    EXPECT_EQ(files_in(small), std::vector<fs::path>{"Demo.mp4"});
  }
}

TEST(TrimNames, TheBaseOfTheTrimmedCopysName) {
  struct Case {
    const char* stem;
    const char* base;
  };
  // Only a final " (trimmed)", with or without " (number)" after it, is taken off. The 2 in "Demo
  // (2)" belongs to the name and stays. The spaces count: "(trimmed) (2)" has none in front and is
  // kept whole, while " (trimmed)" leaves an empty base.
  for (auto c : {Case{"Demo", "Demo"}, Case{"Demo (trimmed)", "Demo"}, Case{"Demo (trimmed) (3)", "Demo"},
                 Case{"Demo (2)", "Demo (2)"}, Case{"Demo (trimmed)(3)", "Demo (trimmed)(3)"},
                 Case{"Demo (trimmed) (x)", "Demo (trimmed) (x)"}, Case{"(trimmed) (2)", "(trimmed) (2)"},
                 Case{" (trimmed)", ""}}) {
    EXPECT_EQ(trim::base_name(c.stem), c.base) << c.stem;
  }
}

}  // namespace

namespace {

TEST(FolderWords, TheLastTwoFolderNames) {
  struct Case {
    const char* path;
    const char* words;
  };
  // The file name itself is left out. The parts "." and ".." are skipped, not resolved:
  // /x/./y/../z gives y and z, although the path really leads to /x/z.
  for (auto c : {Case{"/home/ann/Pictures/Kinbolt/a.mp4", "Pictures › Kinbolt"}, Case{"/Kinbolt/a.mp4", "Kinbolt"},
                 Case{"/a.mp4", ""}, Case{"a.mp4", ""}, Case{"/x/./y/../z/a.gif", "y › z"}}) {
    EXPECT_EQ(player::folder_words(c.path), c.words) << c.path;
  }
}

}  // namespace
