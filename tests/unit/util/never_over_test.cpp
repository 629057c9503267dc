/*
 * Moves real files between names in a temporary directory and checks that a move either takes a
 * free name or fails and leaves the file already there as it was. The library reaches the system
 * through a table of functions, so a test can replace single entries: limited_ops makes them
 * answer with error codes, which pushes the move from exclusive rename to a hard link and then to
 * a reserved name. Trying numbered names is built on the same rule, with a list of candidates
 * tried in order. The tests look at contents, inodes and leftover entries as well as at the
 * returned result.
 */
#include "util/never_over.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "test_support.hpp"

namespace fs = std::filesystem;
using never_over::ErrorKind;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {
// A volume without exclusive rename; `with_links` says whether it has hard links.
never_over::Ops limited_ops(bool with_links, int* renames = nullptr) {
  auto ops = never_over::system_ops();
  // An operation returns an errno value itself, not -1 with errno set. EINVAL is how Linux answers
  // a rename flag that the file system does not support, so the move has to go on to its next
  // method instead of failing.
  ops.rename_noreplace = [renames](const char*, const char*) {
    if (renames != nullptr) ++*renames;
    return EINVAL;
  };
  // link(2) gives EPERM on a file system without hard links. With both entries replaced, only the
  // methods that use neither are left.
  if (!with_links) ops.link = [](const char*, const char*) { return EPERM; };
  return ops;
}
}  // namespace

TEST(NeverOver, MovesOntoAFreeNameAndRefusesATakenOne) {
  TempDir dir;
  write_file(dir / "a.mp4.part", "new");
  ASSERT_TRUE(never_over::move_never_over(dir / "a.mp4.part", dir / "a.mp4"));
  EXPECT_EQ(read_file(dir / "a.mp4"), "new");
  EXPECT_FALSE(fs::exists(dir / "a.mp4.part"));
  // One entry in the directory means that neither the old name nor a reservation or temporary file
  // was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  write_file(dir / "b", "second");
  auto taken = never_over::move_never_over(dir / "b", dir / "a.mp4");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ErrorKind::AlreadyExists);
  // Both sides are read after the refusal: the target keeps its old text, and the source still
  // exists under its own name.
  EXPECT_EQ(read_file(dir / "a.mp4"), "new");
  EXPECT_EQ(read_file(dir / "b"), "second");
}

TEST(NeverOver, MissingSourceAndNulPaths) {
  TempDir dir;
  auto missing = never_over::move_never_over(dir / "nope", dir / "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys_errno, ENOENT);

  write_file(dir / "s", "s");
  // The explicit length of 2 keeps the NUL and the x; built from the bare literal, the string
  // would be empty. As a C string this path ends at "t", so without a check the file would land
  // there, under a name nobody asked for.
  std::string with_nul = (dir / "t").string() + std::string("\0x", 2);
  auto nul = never_over::move_never_over(dir / "s", fs::path(with_nul));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(nul.error().text, "a path with a NUL in it");
  EXPECT_TRUE(fs::exists(dir / "s"));
  EXPECT_FALSE(fs::exists(dir / "t"));
}

TEST(NeverOver, FirstFreeNumbersTheNameWithEitherRule) {
  TempDir dir;
  write_file(dir / "a.mp4", "1");
  write_file(dir / "a (2).mp4", "2");
  write_file(dir / "w", "work");
  // The first candidate is the plain name and the second carries the number 2. Here a.mp4 and a
  // (2).mp4 are taken, so the third, a (3).mp4, is the first free one.
  auto moved = never_over::move_to_first_free(dir / "w", never_over::names(dir.path(), "a.mp4",
                                                                            never_over::parenthesised_rule));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->filename(), "a (3).mp4");
  EXPECT_EQ(read_file(*moved), "work");

  write_file(dir / "b.png", "1");
  write_file(dir / "r", "restored");
  auto restored =
      never_over::move_to_first_free(dir / "r", never_over::names(dir.path(), "b.png", never_over::spaced_rule));
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->filename(), "b 2.png");

  // Names without an extension, and dot files, number the whole name.
  auto plain = never_over::names(dir.path(), ".hidden", never_over::parenthesised_rule);
  // Index 0 is the name as given, so index 1 carries the number 2 and index 2 the number 3.
  EXPECT_EQ(plain.at(1).filename(), ".hidden (2)");
  auto multi = never_over::names(dir.path(), "x.tar.gz", never_over::parenthesised_rule);
  // Only the last extension is split off, so the number goes between .tar and .gz.
  EXPECT_EQ(multi.at(2).filename(), "x.tar (3).gz");
}

TEST(NeverOver, AllThousandNamesTakenFailsAfterExactlyAThousandTries) {
  TempDir dir;
  write_file(dir / "c.gif", "0");
  // With c.gif itself, the numbers 2 to 1000 make 999 + 1 = 1000 taken names.
  for (int n = 2; n <= 1000; ++n) write_file(dir / ("c (" + std::to_string(n) + ").gif"), "");
  write_file(dir / "src", "s");
  int tries = 0;
  auto ops = never_over::system_ops();
  // The real function is copied out before its entry is replaced. A wrapper that called through
  // the entry would call itself without end.
  auto real = ops.rename_noreplace;
  ops.rename_noreplace = [&](const char* a, const char* b) {
    ++tries;
    return real(a, b);
  };
  auto moved = never_over::move_to_first_free(
      dir / "src", never_over::names(dir.path(), "c.gif", never_over::parenthesised_rule), ops);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind, ErrorKind::AlreadyExists);
  EXPECT_EQ(moved.error().text, "every name for it is taken");
  // One exclusive rename for each candidate: the names are tried by moving, not by looking first,
  // which would leave a gap between the look and the move.
  EXPECT_EQ(tries, 1000);
  EXPECT_EQ(read_file(dir / "src"), "s");
  EXPECT_FALSE(fs::exists(dir / "c (1001).gif"));
}

TEST(NeverOver, WithoutExclusiveRenameAHardLinkMovesTheFile) {
  TempDir dir;
  write_file(dir / "s", "linked");
  // A hard link keeps the rule too, because link(2) fails with EEXIST on a taken name. Once the
  // new name exists, the old one is removed.
  ASSERT_TRUE(never_over::move_never_over(dir / "s", dir / "t", limited_ops(true)));
  EXPECT_EQ(read_file(dir / "t"), "linked");
  EXPECT_FALSE(fs::exists(dir / "s"));

  write_file(dir / "s2", "other");
  auto taken = never_over::move_never_over(dir / "s2", dir / "t", limited_ops(true));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ErrorKind::AlreadyExists);
  EXPECT_EQ(read_file(dir / "t"), "linked");
}

TEST(NeverOver, WithoutRenameOrLinksSmallFilesAreCopiedAndLargeOnesRenamedOverTheReservation) {
  TempDir dir;
  std::string ten_mb(10 * 1000 * 1000, 'x');
  write_file(dir / "small", ten_mb);
  auto old = std::chrono::file_clock::now() - std::chrono::hours(48);
  // The time is set two days back so that a copy which took the current time instead of the
  // source's would show.
  fs::last_write_time(dir / "small", old);
  ASSERT_TRUE(never_over::move_never_over(dir / "small", dir / "small.out", limited_ops(false)));
  EXPECT_EQ(fs::file_size(dir / "small.out"), ten_mb.size());
  EXPECT_EQ(fs::last_write_time(dir / "small.out"), old);
  EXPECT_FALSE(fs::exists(dir / "small"));

  write_file(dir / "large", std::string(40 * 1000 * 1000, 'y'));
  // The inode has to be read before the move, as this name is gone afterwards.
  struct stat before{};
  ::stat((dir / "large").c_str(), &before);
  ASSERT_TRUE(never_over::move_never_over(dir / "large", dir / "large.out", limited_ops(false)));
  struct stat after{};
  ::stat((dir / "large.out").c_str(), &after);
  // Renamed, not copied: the same inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(fs::exists(dir / "large"));

  write_file(dir / "third", "t");
  auto taken = never_over::move_never_over(dir / "third", dir / "small.out", limited_ops(false));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ErrorKind::AlreadyExists);
  // The source is one byte long and the target ten million, so an unchanged size shows that the
  // target was neither emptied nor replaced.
  EXPECT_EQ(fs::file_size(dir / "small.out"), ten_mb.size());
}

TEST(NeverOver, AcrossFilesystemsGivesTheCrossDeviceErrorAndCopiesNothing) {
  TempDir dir;
  fs::path other = "/dev/shm";
  struct stat a{}, b{};
  // The test needs two devices. Where the temporary directory lies on the same one as /dev/shm, a
  // plain rename would succeed and prove nothing.
  if (::stat(dir.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system here";
  }
  write_file(dir / "s", "s");
  // The process id keeps test runs at the same time from meeting on one name in the shared
  // directory.
  auto target = other / ("kinbolt-exdev-" + std::to_string(::getpid()));
  auto moved = never_over::move_never_over(dir / "s", target);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().sys_errno, EXDEV);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(dir / "s"));
}

TEST(NeverOver, LeadsToComparesTheVeryFile) {
  TempDir dir;
  write_file(dir / "f", "f");
  int fd = ::open((dir / "f").c_str(), O_RDONLY);
  EXPECT_TRUE(never_over::leads_to(dir / "f", fd));
  // The descriptor follows the file, not the name: after the rename it stands for g, and the new f
  // is a different file.
  fs::rename(dir / "f", dir / "g");
  write_file(dir / "f", "other");
  EXPECT_FALSE(never_over::leads_to(dir / "f", fd));
  fs::create_symlink(dir / "g", dir / "link");
  // The link points to the very file that is open, yet the answer is no: the link itself is
  // compared, not what it points to.
  EXPECT_FALSE(never_over::leads_to(dir / "link", fd));
  ::close(fd);
}
