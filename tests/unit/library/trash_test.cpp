/*
 * Checks the holding folder that lets a deletion be undone. trash::hold moves a capture into
 * .kinbolt-deleted under a number, a dash and its old name; untrash and restore bring it back
 * under a free name; waiting and leftovers list what is still held. The tests also cover names and
 * folders that must be refused, so that nothing outside the holding folder is touched.
 */
#include "library/trash.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(HeldNames, TokensOutsideTheRuleAreRefused) {
  TempDir dir;
  auto captures = fs::canonical(dir.path());
  write_file(captures / "secret.png", "x");
  trash::TrashLock lock;
  // A token is digits, a dash and a plain name. The cases break this in turn: no name, no digits,
  // a letter among the digits, path separators, no dash, and nothing at all.
  for (auto token : {"123-", "-a.png", "12a-a.png", "../1-a.png", "1-a/b.png", "1-a\\b.png", "a.png", ""}) {
    EXPECT_EQ(trash::untrash(lock, captures, token).error(), "not a deleted capture") << token;
  }
  // Only the first dash separates the number, so the name may contain dashes of its own.
  EXPECT_EQ(trash::held_name("987-a-b.png"), "a-b.png");
  // This token is well formed but nothing is held under it, which gets a different message from a
  // malformed one.
  EXPECT_EQ(trash::untrash(lock, captures, "1-gone.png").error(), "It's already in the Trash. Put it back from there.");
  EXPECT_TRUE(fs::exists(captures / "secret.png"));
}

TEST(HoldAndRestore, UndoPutsTheBytesBackUnderTheFirstFreeName) {
  TempDir dir;
  auto captures = fs::canonical(dir.path());
  write_file(captures / "a-b.png", "first");
  auto held = trash::hold(captures / "a-b.png", 987);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, captures / ".kinbolt-deleted" / "987-a-b.png");
  EXPECT_FALSE(fs::exists(captures / "a-b.png"));

  trash::TrashLock lock;
  auto back = trash::untrash(lock, captures, "987-a-b.png");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(captures / "a-b.png"), "first");

  // The name was taken meanwhile: the first free numbered name; a name without extension
  // numbers its whole text.
  for (auto [held, bytes] : {std::pair{"1-a-b.png", "1"}, std::pair{"2-a-b.png", "2"}, std::pair{"3-notes", "3"}}) {
    write_file(captures / ".kinbolt-deleted" / held, bytes);
  }
  write_file(captures / "notes", "taken");
  // a-b.png is back from the undo above, so numbering starts at 2; the next file finds that taken
  // as well and gets 3.
  EXPECT_EQ(trash::restore(captures / ".kinbolt-deleted" / "1-a-b.png").value(), captures / "a-b 2.png");
  EXPECT_EQ(trash::restore(captures / ".kinbolt-deleted" / "2-a-b.png").value(), captures / "a-b 3.png");
  EXPECT_EQ(trash::restore(captures / ".kinbolt-deleted" / "3-notes").value(), captures / "notes 2");
  EXPECT_EQ(read_file(captures / "a-b 3.png"), "2");
}

TEST(HoldAndRestore, AHoldingFolderThatIsALinkIsRefusedAndNeverSwept) {
  TempDir dir;
  auto captures = fs::canonical(dir.path()) / "c";
  fs::create_directories(captures);
  fs::create_directories(dir / "elsewhere");
  // The name would pass as a held one, so only the link keeps it out of waiting below.
  write_file(dir / "elsewhere" / "5-x.png", "not ours");
  fs::create_directory_symlink(dir / "elsewhere", captures / ".kinbolt-deleted");
  write_file(captures / "x.png", "x");
  EXPECT_EQ(trash::hold(captures / "x.png", 5).error(),
            "Couldn’t delete it: .kinbolt-deleted in the captures folder is a link to another folder.");
  // A refused deletion must leave the capture where it was.
  EXPECT_TRUE(fs::exists(captures / "x.png"));
  EXPECT_TRUE(trash::waiting(captures).empty());
}

TEST(Leftovers, OnlyRegularFilesWithHeldNamesHeldBeforeTheLaunch) {
  TempDir dir;
  auto captures = fs::canonical(dir.path());
  auto holding = captures / ".kinbolt-deleted";
  fs::create_directories(holding / "7-folder.png");
  for (auto name : {"100-old.png", "200-new.png", "notes.txt", "x-y.png"}) write_file(holding / name, name);
  // 50 is below the launch value of 150, so this entry is left out only because it is a link; the
  // same goes for 7-folder.png, a folder.
  fs::create_symlink(holding / "100-old.png", holding / "50-link.png");
  auto swept = trash::leftovers(captures, 150);
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0], holding / "100-old.png");
  // waiting has no launch limit, so 200-new.png counts beside 100-old.png.
  EXPECT_EQ(trash::waiting(captures).size(), 2u);
}

}  // namespace
