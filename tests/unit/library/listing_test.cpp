/*
 * Lays out small capture folders on disk, lists them with history::listing_of and checks which
 * entries come back, in what order and with what times. Modification times are set only after the
 * files are written, since a later write would replace them. The result has two layers: the outer
 * one carries an error text, the inner one is empty when the folder does not exist.
 */
#include "library/listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// lutimes changes a link itself, not its target. A failed ASSERT leaves only this helper, so the
// calling test goes on.
void set_mtime(const fs::path& path, time_t seconds) {
  timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

std::vector<std::string> names(const std::vector<history::Listed>& listed) {
  std::vector<std::string> out;
  for (const auto& item : listed) out.push_back(item.name);
  return out;
}

TEST(Listing, TopLevelRegularCapturesNewestFirst) {
  TempDir dir;
  auto root = fs::canonical(dir.path()) / "Captures";
  fs::create_directories(root / "sub");
  fs::create_directories(root / "x.png");  // a folder with a capture's name
  write_file(root / "sub" / "deep.png", "x");
  write_file(dir / "outside.png", "x");
  fs::create_symlink(dir / "outside.png", root / "link.png");
  // The target lies inside the root, yet the link must still stay out of the listing.
  fs::create_symlink(root / "sub" / "deep.png", root / "inner-link.png");
  for (auto name : {"old.png", "B.png", "a.png", "Shot.JPEG", "clip.MOV", "anim.GIF", "notes.txt", "README",
                    ".kinbolt-partial-clip.mp4", "._shot.png", ".shot.png", "before-1970.jpg"}) {
    // The content is the name itself, so B.png holds 5 bytes, the length its stamp must show.
    write_file(root / name, name);
  }
  set_mtime(root / "old.png", 1000);
  // Four files share one second, so only the name can order them.
  for (auto name : {"B.png", "a.png", "Shot.JPEG", ".shot.png"}) set_mtime(root / name, 2'000'000'000);
  set_mtime(root / "clip.MOV", 2'000'000'100);
  set_mtime(root / "anim.GIF", 1'900'000'000);
  set_mtime(root / "before-1970.jpg", -86400);

  auto listed = history::listing_of(root);
  ASSERT_TRUE(listed && *listed) << (listed ? "" : listed.error());
  // Same second: byte order of the names (".", upper case, then lower case); before 1970 is 0 and last.
  EXPECT_EQ(names(**listed), (std::vector<std::string>{"clip.MOV", ".shot.png", "B.png", "Shot.JPEG", "a.png",
                                                       "anim.GIF", "old.png", "before-1970.jpg"}));
  const auto& items = **listed;
  EXPECT_EQ(items[0].kind, history::Kind::Video);
  EXPECT_EQ(items[5].kind, history::Kind::Gif);
  EXPECT_EQ(items[3].kind, history::Kind::Image);
  EXPECT_EQ(items[6].modified, 1000);
  EXPECT_EQ(items[7].modified, 0);
  EXPECT_EQ(items[7].stamp.modified, 0);
  EXPECT_EQ(items[2].path, (root / "B.png").string());
  EXPECT_EQ(items[2].stamp.len, 5u);
  // The stamp counts nanoseconds where Listed::modified counts seconds; 2'000'000'000 s becomes
  // 2e18, which still fits a signed 64-bit integer.
  EXPECT_EQ(items[2].stamp.modified, 2'000'000'000LL * 1'000'000'000);
}

TEST(Listing, MissingFolderIsNothingAndALinkedFolderListsUnderItsTarget) {
  TempDir dir;
  auto real = fs::canonical(dir.path()) / "real";
  fs::create_directories(real);
  write_file(real / "a.png", "x");
  fs::create_directory_symlink(real, dir / "via");

  // A missing folder is a success with nothing in it, not an error.
  auto missing = history::listing_of(dir / "nothing-here");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  auto linked = history::listing_of(dir / "via");
  ASSERT_TRUE(linked && *linked);
  ASSERT_EQ((*linked)->size(), 1u);
  EXPECT_EQ((**linked)[0].path, (real / "a.png").string());
}

}  // namespace
