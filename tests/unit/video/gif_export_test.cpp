// GIFs of real recordings made with the ffmpeg command line: the file as gifsicle reads it, the
// frames as a viewer shows them, the size estimate against the real size, and the export job.
#include "video/gif_export.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <unordered_set>

#include "gif_support.hpp"
#include "library/paths.hpp"
#include "diag/diag.hpp"
#include "test_support.hpp"
#include "util/registry.hpp"
#include "video/gif_plan.hpp"
#include "video/working.hpp"

namespace {

using Frame = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const char* BUSY = "testsrc2=size=320x240:rate=30";
// A flat background with a bar and a grid, and one red 80x60 box that moves 90 pixels a second,
// which is 3 pixels per recorded frame. The position wraps at 520, so a 4 second recording ends
// (at 360) before the box jumps back.
const char* DESKTOP =
    "color=c=0xf4f4f4:s=640x400:r=30,drawbox=x=40:y=30:w=560:h=24:c=0x3060c0:t=fill,drawgrid=w=80:h=40:c=0xd0d0d0[bg];"
    "color=c=red:s=80x60:r=30[box];[bg][box]overlay=x='mod(t*90,520)':y=160:shortest=1";
const char* FRACTAL = "mandelbrot=size=320x240:rate=30";

// Recordings shared by the tests of this file. They are made once for the build folder (the tests
// run as separate processes) and put in place by a rename, so parallel runs never see half a file.
class Recordings : public ::testing::Test {
 protected:
  // Returns the path of a shared recording and makes the file first when it is absent. An unlisted
  // name makes `sources.at` throw, unless a file of that name already exists.
  static fs::path at(const std::string& name) {
    struct Source {
      const char* graph;
      double seconds;
      std::vector<std::string> codec;
    };
    static const std::map<std::string, Source> sources = {
        {"busy.mp4", {BUSY, 4, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}}},
        {"Demo.mp4", {DESKTOP, 4, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}}},
        {"fractal.mp4", {FRACTAL, 4, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}}},
        // Lossless, so that the decoded frames keep the few colours of a desktop.
        {"desktop.mp4", {DESKTOP, 2, {"-c:v", "libx264rgb", "-qp", "0"}}},
    };
    const fs::path folder = fs::path(KINBOLT_BINARY_DIR) / "test-recordings";
    const fs::path path = folder / name;
    // An existing file is used as it is, so a changed graph, length or codec takes effect only
    // once the old recording is deleted from the build folder.
    if (!fs::exists(path)) {
      fs::create_directories(folder);
      const auto& source = sources.at(name);
      // The process id keeps two test processes from writing the same temporary file. The real
      // name stays at the end because ffmpeg picks the container from the extension.
      const fs::path making = folder / (".making-" + std::to_string(::getpid()) + "-" + name);
      EXPECT_TRUE(gif_support::make_recording(making, source.graph, source.seconds, source.codec));
      fs::rename(making, path);
    }
    return path;
  }

  // Outputs of a test go to a folder of its own.
  test_support::TempDir out_;
  fs::path out(const std::string& name) const { return out_ / name; }

  // The frames the reader gives for a part, as the encoder receives them.
  static std::vector<Frame> frames_of(const fs::path& video, double start, double end, std::uint32_t w, std::uint32_t h,
                                      std::uint32_t fps) {
    std::vector<Frame> frames;
    record::clip::Work work;
    auto read = gif::standard_services().frames(
        video, start, fps, gif::frame_count(end - start, fps), w, h, work,
        [&](std::span<const std::uint8_t> f) -> std::expected<void, record::clip::WorkError> {
          // The span is only a view of the reader's pixels, so each frame is copied to outlive the
          // call.
          frames.emplace_back(f.begin(), f.end());
          return {};
        });
    EXPECT_TRUE(read.has_value());
    return frames;
  }
};

TEST_F(Recordings, AnExportedGifAsGifsicleReadsItAndAsAViewerShowsIt) {
  // `this->` is needed because the new local variable hides the method of the same name inside its
  // own initializer.
  const fs::path out = this->out("desktop.gif");
  record::clip::Work work;
  auto size = gif::encode(gif::standard_services().frames, at("desktop.mp4"), out, 0.5, 1.5, 640, 400, 15, work);
  ASSERT_TRUE(size.has_value()) << size.error().message();
  EXPECT_EQ(*size, fs::file_size(out));
  // Progress counts in thousandths, so 1000 means the whole part was encoded.
  EXPECT_EQ(work.progress.load(), 1000u);

  auto info = test_support::run_program({"/usr/bin/gifsicle", "--info", out.string()}, {});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("logical screen 640x400"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("global color table [2]"), std::string::npos);
  EXPECT_NE(info.out.find("loop forever"), std::string::npos);
  // Each painted frame can bring its own 256-entry table. Index 255 stands for "unchanged", which
  // leaves 255 entries for real colours.
  EXPECT_NE(info.out.find("local color table [256]"), std::string::npos);
  EXPECT_NE(info.out.find("transparent 255"), std::string::npos);
  std::vector<std::string> delays;
  const std::regex delay("delay (\\d+\\.\\d+)s");
  for (auto it = std::sregex_iterator(info.out.begin(), info.out.end(), delay); it != std::sregex_iterator(); ++it) {
    delays.push_back((*it)[1]);
  }
  ASSERT_GE(delays.size(), 3u);
  // A frame at 15 a second lasts 6.67 hundredths, which a GIF cannot store. Sample k therefore
  // starts at (100k + 7) / 15 in whole numbers: 0, 7, 13, 20, and the differences give 7, 6, 7.
  EXPECT_EQ(std::vector<std::string>(delays.begin(), delays.begin() + 3),
            (std::vector<std::string>{"0.07", "0.06", "0.07"}));

  // Each frame paints exactly the pixels that changed; where they have at most 255 colours they
  // are the source's own.
  const auto source = frames_of(at("desktop.mp4"), 0.5, 1.5, 640, 400, 15);
  auto gif = gif_support::decode(gif_support::bytes_of(out));
  ASSERT_TRUE(gif.has_value());
  // Start of the current GIF frame in hundredths of a second, summed from the delays. The loop
  // below turns it back into a source sample: 13 leads to sample 2, since (200 + 7) / 15 is 13.
  int shown_from = 0;
  std::uint32_t sampled = 0;
  int exact_frames = 0;
  for (std::size_t i = 0; i < gif->frames.size(); ++i) {
    const auto& d = gif->frames[i];
    while ((100 * sampled + 7) / 15 < static_cast<std::uint32_t>(shown_from)) ++sampled;
    ASSERT_LT(sampled, source.size());
    const Frame& now = source[sampled];
    std::unordered_set<std::uint32_t> colours;
    for (std::size_t p = 0; p < d.set.size(); ++p) {
      // The first GIF frame has nothing before it, so all its pixels count as changed and the
      // comparison is skipped. Later frames compare the four bytes of a pixel with the sample just
      // before.
      const bool differs = i == 0 || std::memcmp(&now[4 * p], &source[sampled - 1 + (i == 0)][4 * p], 4) != 0;
      if (i > 0) {
        // Frames between GIF frames did not change, so the one before is the previous sample.
        EXPECT_EQ(d.set[p], differs) << "frame " << i << " pixel " << p;
      }
      // The three channels are packed into one number, so the set counts the distinct colours this
      // frame had to paint.
      if (d.set[p]) colours.insert(now[4 * p] | now[4 * p + 1] << 8 | now[4 * p + 2] << 16);
    }
    if (colours.size() <= 255) {
      ++exact_frames;
      for (std::size_t p = 0; p < d.set.size(); ++p) {
        if (!d.set[p]) continue;
        // Three bytes are compared because the fourth is alpha. Pixels the frame left alone are
        // skipped above, as they belong to an earlier frame.
        ASSERT_EQ(0, std::memcmp(&d.canvas[4 * p], &now[4 * p], 3)) << "frame " << i << " pixel " << p;
      }
    }
    shown_from += d.delay_cs;
  }
  // The recording is lossless and has few colours, so no frame may fall outside the exact
  // comparison; otherwise the check above could pass without testing anything.
  EXPECT_EQ(exact_frames, static_cast<int>(gif->frames.size()));
  EXPECT_GT(gif->frames.size(), 10u);
  // One second of film must last one second in the GIF: 15 samples end at (1500 + 7) / 15 = 100
  // hundredths, with no rounding error left over.
  EXPECT_EQ(shown_from, 100);
}

// Plans a two second part, then encodes that same part and compares the sizes. The three
// recordings differ in how much changes between frames, which is what the estimate has to cope
// with.
TEST_F(Recordings, TheEstimateIsWithinAQuarterOfTheRealSize) {
  for (const char* name : {"busy.mp4", "Demo.mp4", "fractal.mp4"}) {
    // The size given here must match the recording's graph: the desktop is 640x400 and the other
    // two are 320x240.
    const gif::Video video{at(name), 4.0, name == std::string("Demo.mp4") ? 640u : 320u,
                           name == std::string("Demo.mp4") ? 400u : 240u, false};
    auto plan = gif::plan(video, 0.3, 2.3, 480, 10, gif::standard_services().frames,
                          [](const record::clip::WorkError& e) { return e.message(); });
    ASSERT_TRUE(plan.has_value()) << plan.error();
    ASSERT_FALSE(plan->refused.has_value());
    record::clip::Work work;
    const fs::path out = this->out(std::string(name) + ".gif");
    auto real =
        gif::encode(gif::standard_services().frames, video.path, out, 0.3, 2.3, plan->width, plan->height, 10, work);
    ASSERT_TRUE(real.has_value());
    const double ratio = double(plan->bytes) / double(*real);
    EXPECT_GT(ratio, 0.75) << name << ": estimated " << plan->bytes << ", made " << *real;
    EXPECT_LT(ratio, 1.25) << name << ": estimated " << plan->bytes << ", made " << *real;
  }
}

// The export as the application runs it, with the captures folder in a temporary folder and the
// history window's event counted; a hook sees every frame the job reads.
struct Job {
  explicit Job(fs::path captures) : folder(std::move(captures)) {
    // The registry outlives a single `Job`, so an instance that is already there is reused. `emit`
    // is replaced by a function that does nothing, as no window listens here.
    if (!registry::has<video::Working>()) registry::manage<video::Working>();
    video::working().emit = [](std::string_view, const nlohmann::json&) {};
  }

  fs::path folder;
  // Runs after the encoder has taken a frame, with the frame's index counted from 0 in each read.
  // Empty means no hook.
  std::function<void(std::uint32_t, record::clip::Work&)> after_frame;
  int history_changes = 0;

  // Starts from the standard services and swaps three of them. The lambdas keep `this`, so the
  // `Job` must outlive the services it hands out.
  gif::Services services() {
    gif::Services s = gif::standard_services();
    // The standard reader is copied into `read` before the field is overwritten; the wrapper then
    // calls that copy and not itself.
    s.frames = [this, read = s.frames](const fs::path& video, double start, std::uint32_t fps, std::uint32_t count,
                                       std::uint32_t w, std::uint32_t h, record::clip::Work& work,
                                       const gif::FrameSink& sink) {
      std::uint32_t k = 0;
      return read(video, start, fps, count, w, h, work,
                  [&](std::span<const std::uint8_t> f) -> std::expected<void, record::clip::WorkError> {
                    // The sink's result is passed on unchanged. A hook can influence the run
                    // through `work`, for instance by cancelling it, but it cannot hide an error
                    // of the sink.
                    auto r = sink(f);
                    if (after_frame) after_frame(k++, work);
                    return r;
                  });
    };
    s.capture_dir = [this]() -> std::expected<fs::path, std::string> { return folder; };
    s.history_changed = [this] { ++history_changes; };
    return s;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(folder)) all.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared. Every
    // entry is listed, so a leftover partial file would show up too.
    std::sort(all.begin(), all.end());
    return all;
  }
};

TEST_F(Recordings, ExportNamesPlacesAndNeverReplaces) {
  test_support::TempDir captures;
  Job job{captures.path()};
  const gif::Video demo{at("Demo.mp4"), 4.0, 640, 400, false};

  auto made = job.services();
  // The start of -3 is pulled up to 0, so the part is 1.0 second long, as the log line checked
  // below confirms. A width of 480 on a 640x400 video gives a height of 300.
  auto first = gif::make(demo, -3, 1.0, 480, 15, made);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->name, "Demo.gif");
  EXPECT_EQ(first->path, (captures.path() / "Demo.gif").string());
  EXPECT_EQ(first->bytes, fs::file_size(captures.path() / "Demo.gif"));
  EXPECT_EQ(first->folder,
            captures.path().parent_path().filename().string() + " \u203a " + captures.path().filename().string());
  // Comparing the dumped text pins down the order of the keys as well as their values.
  EXPECT_EQ(gif::to_json(*first).dump(), fmt::format(R"({{"path":"{}","name":"Demo.gif","bytes":{},"folder":"{}"}})",
                                                     first->path, first->bytes, first->folder));
  const std::string kept = test_support::read_file(captures.path() / "Demo.gif");

  auto second = gif::make(demo, 2.0, 2.5, 640, 10, made);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->name, "Demo (2).gif");
  EXPECT_EQ(test_support::read_file(captures.path() / "Demo.gif"), kept);
  // "Demo (2).gif" comes first because a space sorts before a full stop.
  EXPECT_EQ(job.names(), (std::vector<std::string>{"Demo (2).gif", "Demo.gif"}));
  EXPECT_EQ(job.history_changes, 2);

  const std::string log = test_support::read_file(*diag::log_path());
  EXPECT_NE(log.find("made a GIF: 1.0 s at 480 x 300, 15 a second, "), std::string::npos);
  EXPECT_NE(log.find("made a GIF: 0.5 s at 640 x 400, 10 a second, "), std::string::npos);
}

TEST_F(Recordings, RefusedCancelledAndFailedExportsLeaveNothing) {
  test_support::TempDir captures;
  Job job{captures.path()};
  const gif::Video demo{at("Demo.mp4"), 4.0, 640, 400, false};

  EXPECT_EQ(gif::make(demo, 0, 1, 500, 10, job.services()).error(), "Choose a width of 480, 640 or 800 pixels.");
  EXPECT_EQ(gif::make(demo, 0, 1, 480, 12, job.services()).error(), "Choose 10 or 15 frames a second.");
  EXPECT_EQ(gif::make(demo, 3, 2, 480, 10, job.services()).error(), "Choose a part of the video.");

  // Cancels once the third of 30 frames has been taken, so the export stops in the middle of its
  // work.
  job.after_frame = [](std::uint32_t k, record::clip::Work& work) {
    if (k == 2) work.cancel = true;
  };
  EXPECT_EQ(gif::make(demo, 0, 3, 480, 10, job.services()).error(), "cancelled");

  // A second job on the same video is refused while the first runs.
  std::optional<std::expected<gif::GifMade, std::string>> second;
  // Starts the second export from inside the first one's reading, so the two surely overlap
  // without threads. The refusal must come before any frame is read: the second job shares this
  // hook and would otherwise start a third.
  job.after_frame = [&](std::uint32_t k, record::clip::Work&) {
    if (k == 0) second = gif::make(demo, 0, 1, 480, 10, job.services());
  };
  ASSERT_TRUE(gif::make(demo, 0, 1, 480, 10, job.services()).has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->error(), "That video is busy. Wait for it to finish, or cancel it.");
  // The first job succeeded, so its file and its history event are cleared. The closing checks
  // then speak only of the failures.
  fs::remove(captures.path() / "Demo.gif");
  job.history_changes = 0;

  // Without this, the hook would start a nested export in the cases that follow.
  job.after_frame = {};
  auto no_folder = job.services();
  // Replaces one service to fail on purpose. The caller gets the general message, while the
  // detailed reason goes to the log, which is checked at the end.
  no_folder.capture_dir = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("could not make the folder: Permission denied"));
  };
  EXPECT_EQ(gif::make(demo, 0, 1, 480, 10, no_folder).error(), gif::COULD_NOT_SAVE);

  auto no_place = job.services();
  // Fails at the last step, putting the GIF in the captures folder, and the folder must still be
  // empty afterwards.
  no_place.place_new = [](const fs::path&, const fs::path&) -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("every name for it is taken"));
  };
  EXPECT_EQ(gif::make(demo, 0, 1, 480, 10, no_place).error(), gif::COULD_NOT_SAVE);
  EXPECT_TRUE(job.names().empty());
  EXPECT_EQ(job.history_changes, 0);

  const std::string log = test_support::read_file(*diag::log_path());
  EXPECT_NE(log.find("no captures folder for the GIF: could not make the folder: Permission denied"),
            std::string::npos);
  EXPECT_NE(log.find("the GIF could not be put in place: every name for it is taken"), std::string::npos);
}

TEST_F(Recordings, ThePlanCommandResolvesTheVideoInTheCapturesFolder) {
  const auto root = history::root();
  ASSERT_TRUE(root.has_value());
  // Overwriting lets the test run again over a copy left by an earlier run, where a plain copy
  // would throw.
  fs::copy_file(at("Demo.mp4"), *root / "Plan me.mp4", fs::copy_options::overwrite_existing);
  test_support::write_file(*root / "picture.png", "not really");
  test_support::TempDir outside;
  fs::copy_file(at("Demo.mp4"), outside / "away.mp4");

  // This overload takes the width and rate before the start and end, while the one taking a
  // `gif::Video` has them the other way round. Both are plain numbers, so swapped arguments still
  // compile.
  auto planned = gif::plan((*root / "Plan me.mp4").string(), 640, 15, 1.0, 3.0);
  ASSERT_TRUE(planned.has_value()) << planned.error();
  EXPECT_EQ(planned->width, 640u);
  EXPECT_EQ(planned->height, 400u);
  EXPECT_EQ(planned->video_width, 640u);
  EXPECT_NEAR(planned->seconds, 2.0, 1e-9);
  EXPECT_FALSE(planned->sound);
  EXPECT_GT(planned->bytes, 0u);

  // The file exists and is a real recording; being outside the captures folder is enough to refuse
  // it.
  EXPECT_EQ(gif::plan((outside / "away.mp4").string(), 640, 15, 1.0, 3.0).error(),
            "This recording is no longer in your captures folder.");
  EXPECT_EQ(gif::plan((*root / "picture.png").string(), 640, 15, 1.0, 3.0).error(), "That file is not a recording.");
  EXPECT_EQ(gif::make((*root / "picture.png").string(), 640, 15, 1.0, 3.0).error(), "That file is not a recording.");
}

// Only the last extension is replaced, so dots inside a name survive. A path without a file name
// falls back to "Kinbolt".
TEST(GifNames, StemAndGif) {
  EXPECT_EQ(gif::gif_name("/c/Demo.mp4"), "Demo.gif");
  EXPECT_EQ(gif::gif_name("/c/Kinbolt 2026-01-02 10.11.12.mov"), "Kinbolt 2026-01-02 10.11.12.gif");
  EXPECT_EQ(gif::gif_name("/c/a.b.mp4"), "a.b.gif");
  EXPECT_EQ(gif::gif_name("/"), "Kinbolt.gif");
}

}  // namespace
