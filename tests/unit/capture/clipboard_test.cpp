/*
 * Exercises the two ways a picture leaves as output: copied to the clipboard and written as a file
 * for dragging. The clipboard test installs a writer that records what it receives, then compares
 * those bytes and the generation counter after each copy. The drag test points the runtime folder
 * at a temporary one and looks at the files and modes on disk. Both change state shared by the
 * whole process, the installed writer and an environment variable, and clear it at their end.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "capture/output.hpp"
#include "capture/png_support.hpp"
#include "test_support.hpp"

namespace {
// A clipboard that keeps what it was given; it can be told to refuse.
class KeptClipboard : public output::ClipboardWriter {
 public:
  std::expected<void, std::string> write_png(output::SharedPng png) override {
    std::lock_guard lock(mutex);
    ++writers_inside;
    overlapped = overlapped || writers_inside > 1;
    // A refusal returns before last_png is assigned, so the PNG of the previous copy stays in
    // place.
    if (refuse_png) {
      --writers_inside;
      return std::unexpected(std::string("refused"));
    }
    std::this_thread::yield();
    last_png = *png;
    --writers_inside;
    return {};
  }
  std::expected<void, std::string> write_pixels(const capture::Frame& frame) override {
    if (refuse_pixels) return std::unexpected(std::string("no clipboard here"));
    last_pixels = frame.pixels;
    return {};
  }
  std::mutex mutex;
  int writers_inside = 0;
  bool overlapped = false;
  bool refuse_png = false;
  bool refuse_pixels = false;
  std::vector<std::uint8_t> last_png;
  std::vector<std::uint8_t> last_pixels;
};
}  // namespace

TEST(Clipboard, GenerationCountsWritesThatSucceeded) {
  // The test keeps its own share of the writer so that it can flip the refusals and read the
  // stored bytes after handing it over.
  auto kept = std::make_shared<KeptClipboard>();
  output::set_clipboard_writer(kept);
  const auto frame = capture_test::pattern(20, 10);
  // The counter belongs to the process, not to this test, so later checks are relative to this
  // reading.
  const auto g0 = output::clipboard_generation();

  std::thread a([&] { EXPECT_TRUE(output::to_clipboard(frame).has_value()); });
  std::thread b([&] { EXPECT_TRUE(output::to_clipboard(frame).has_value()); });
  a.join();
  b.join();
  EXPECT_EQ(output::clipboard_generation(), g0 + 2);
  // Both threads have been joined by now, so the stored bytes can be read without the mutex.
  auto decoded = capture_test::decode_png(std::string(kept->last_png.begin(), kept->last_png.end()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, frame.pixels);

  // A writer that read the generation before a newer copy is skipped.
  const auto read = output::clipboard_generation();
  // This copy moves the generation to read + 1, which makes the value in read stale for the next
  // call.
  ASSERT_TRUE(output::to_clipboard(frame));
  auto other = capture_test::pattern(3, 3);
  EXPECT_EQ(output::to_clipboard_unless_newer(other, read), output::Written::Skipped);
  // A width of 20 shows the earlier picture is still there, as the skipped one is 3 wide.
  EXPECT_EQ(capture_test::decode_png(std::string(kept->last_png.begin(), kept->last_png.end()))->width, 20u);
  // With the current generation the same picture goes through, and that write brings the counter
  // to read + 2.
  EXPECT_EQ(output::to_clipboard_unless_newer(other, read + 1), output::Written::Written);
  EXPECT_EQ(output::clipboard_generation(), read + 2);

  // PNG refused: the pixels go instead; both refused: an error and no new generation.
  kept->refuse_png = true;
  ASSERT_TRUE(output::to_clipboard(frame));
  EXPECT_EQ(kept->last_pixels, frame.pixels);
  kept->refuse_pixels = true;
  // Read again here because copies since the last reading may have moved the counter.
  const auto before = output::clipboard_generation();
  auto failed = output::to_clipboard(frame);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no clipboard here");
  EXPECT_EQ(output::clipboard_generation(), before);
  EXPECT_FALSE(kept->overlapped);
  output::set_clipboard_writer(nullptr);
}

TEST(DragFiles, PrivateFoldersRecognisedAndCleared) {
  test_support::TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  output::SaveSettings s;
  s.filename_template = "drag";
  const auto frame = capture_test::pattern(8, 8);
  auto a = output::drag_file(frame, s);
  auto b = output::drag_file(frame, s);
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  EXPECT_EQ(a->filename(), "drag.png");
  EXPECT_EQ(b->filename(), "drag.png");
  // Both files carry the same name, so each needs a folder of its own or the second would replace
  // the first.
  EXPECT_NE(a->parent_path(), b->parent_path());
  EXPECT_EQ(a->parent_path().parent_path(), runtime.path() / "kinbolt" / "drags");
  struct stat st{};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // The mask drops the file type bits that stat puts in the same field, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(a->parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_TRUE(output::is_drag_file(*a));
  // The same file through a link to the runtime folder still counts once resolved.
  test_support::TempDir other;
  std::filesystem::create_directory_symlink(runtime.path(), other / "via");
  EXPECT_TRUE(output::is_drag_file(output::resolved(other / "via" / "kinbolt" / "drags" / a->parent_path().filename() / "drag.png")));
  // The name alone does not make a drag file: this path has the same one but lies outside the
  // drags folder.
  EXPECT_FALSE(output::is_drag_file(other / "drag.png"));

  // Clearing never follows a link planted inside.
  test_support::write_file(other / "keep.txt", "keep");
  std::filesystem::create_directory_symlink(other.path(), a->parent_path() / "link");
  output::clear_drag_files();
  EXPECT_FALSE(std::filesystem::exists(runtime / "kinbolt" / "drags"));
  // Had the link been followed, this file would have gone with the folder.
  EXPECT_EQ(test_support::read_file(other / "keep.txt"), "keep");
  output::clear_drag_files();  // nothing there: nothing happens

  // A drags folder that is a link to someone else's folder is refused.
  std::filesystem::create_directory_symlink(other.path(), runtime / "kinbolt" / "drags");
  // The clearing above removed the drags folder but left its parent, so the link could take the
  // folder's name.
  EXPECT_FALSE(output::drag_file(frame, s).has_value());
  ::unsetenv("XDG_RUNTIME_DIR");
}
