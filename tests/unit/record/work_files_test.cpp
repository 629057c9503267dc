/*
 * Checks the life of a recording's work files: how their names are formed, which files may be
 * taken over, how a finished one gets its final name, and what start-up does with those left
 * behind. Each test that touches the disk builds its own temporary folder and looks at the files
 * that remain as well as at the result. Placing must not overwrite an existing file, and a refused
 * file must stay where it was.
 */
#include "record/work_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "mp4_boxes.hpp"
#include "record/record_error.hpp"
#include "diag/diag.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace mp4_boxes;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

std::string log_text() {
  auto path = diag::log_path();
  return path ? read_file(*path) : std::string();
}

// Counts folders and hidden files too, so a forgotten work file shows up in the number.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A finished recording: media first, its index after it.
std::string finished_file() {
  std::string ftyp = box("ftyp", "isom" + be32(0x200) + "isomiso2avc1mp41");
  std::string mdat = box("mdat", std::string(1000, 'p'));
  // The media box starts at byte 32 and its content covers bytes 40 to 1039. The offsets 40 and
  // 540 lie inside it, which the move of the index to the front requires.
  return ftyp + mdat + moov({stco({ftyp.size() + 8, ftyp.size() + 508})});
}

}  // namespace

TEST(WorkFiles, PartialPathPutsThePrefixBeforeTheWholeName) {
  EXPECT_EQ(record::partial_path("/c/Kinbolt 2026-01-02 10.11.12.mp4"),
            fs::path("/c/.kinbolt-partial-Kinbolt 2026-01-02 10.11.12.mp4"));
  // A path without a file name gives the bare prefix.
  EXPECT_EQ(record::partial_path("/c/"), fs::path("/c/.kinbolt-partial-"));
  // The byte FF is not valid UTF-8 and becomes the replacement character U+FFFD.
  EXPECT_EQ(record::partial_path(std::string("/c/a\xff.mp4")), fs::path("/c/.kinbolt-partial-a\xEF\xBF\xBD.mp4"));
  // The partial prefix is replaced and not doubled, so a work file and a plain recording name lead
  // to the same form of scratch name.
  EXPECT_EQ(record::scratch_beside("/c/.kinbolt-partial-a.mp4", record::MIX_PREFIX),
            fs::path("/c/.kinbolt-partial-mix-a.mp4"));
  EXPECT_EQ(record::scratch_beside("/c/a.mp4", record::INDEX_PREFIX), fs::path("/c/.kinbolt-partial-index-a.mp4"));
}

TEST(WorkFiles, ErrorTexts) {
  EXPECT_EQ(record::RecordError::no_permission().text(), "Screen Recording permission has not been granted");
  EXPECT_EQ(record::RecordError::already_recording().text(), "already recording");
  EXPECT_EQ(record::RecordError::not_recording().text(), "not recording");
  EXPECT_EQ(record::RecordError::no_frames().text(), "the recording produced no frames");
  EXPECT_EQ(record::RecordError::of("disk full").text(), "disk full");
}

TEST(WorkFiles, OwnPartialRefusesLinksFoldersAndSecondNames) {
  TempDir dir;
  write_file(dir / "plain", "x");
  EXPECT_TRUE(record::own_partial(dir / "plain"));

  fs::create_symlink(dir / "plain", dir / "link");
  auto link = record::own_partial(dir / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text, "Too many levels of symbolic links");

  fs::create_directory(dir / "folder");
  ASSERT_FALSE(record::own_partial(dir / "folder"));
  EXPECT_EQ(record::own_partial(dir / "folder").error().text, "not a plain file");

  write_file(dir / "twice", "x");
  // A hard link gives the file a second name. Moving one of them would leave the same data
  // reachable under the other, so place refuses and changes neither name.
  fs::create_hard_link(dir / "twice", dir / "other name");
  auto twice = record::place(dir / "twice", dir / "final.mp4");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "the file has another name as well");
  EXPECT_TRUE(fs::exists(dir / "twice"));
  EXPECT_FALSE(fs::exists(dir / "final.mp4"));

  EXPECT_FALSE(record::place(dir / "missing", dir / "final.mp4"));
}

TEST(WorkFiles, PlaceTakesTheNextFreeNumberedNameAndSaysSo) {
  TempDir dir;
  for (auto name : {"rec.mp4", "rec (2).mp4", "rec (3).mp4", "rec (4).mp4"}) write_file(dir / name, "old");
  write_file(dir / ".kinbolt-partial-rec.mp4", "new");
  auto used = record::place(dir / ".kinbolt-partial-rec.mp4", dir / "rec.mp4");
  ASSERT_TRUE(used);
  // Numbering starts at 2, and 2 to 4 are taken, so 5 is the first free one.
  EXPECT_EQ(*used, dir / "rec (5).mp4");
  EXPECT_EQ(read_file(dir / "rec (5).mp4"), "new");
  EXPECT_EQ(read_file(dir / "rec.mp4"), "old");
  EXPECT_NE(log_text().find("a file took the recording's name while it recorded; saved as " +
                            (dir / "rec (5).mp4").string() + " instead"),
            std::string::npos);

  write_file(dir / "src", "n");
  write_file(dir / "README", "taken");
  auto bare = record::place_new(dir / "src", dir / "README");
  ASSERT_TRUE(bare);
  // Without an extension the number goes at the very end.
  EXPECT_EQ(*bare, dir / "README (2)");
}

TEST(WorkFiles, PlaceNewGivesUpAfterAThousandNames) {
  TempDir dir;
  write_file(dir / "a.gif", "");
  // Together with a.gif this takes 1000 names, the last being "a (1000).gif".
  for (int n = 2; n <= 1000; ++n) write_file(dir / ("a (" + std::to_string(n) + ").gif"), "");
  write_file(dir / "src", "x");
  auto taken = record::place_new(dir / "src", dir / "a.gif");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text, "every name for it is taken");
  EXPECT_TRUE(taken.error().already_exists);
  // The source must survive the failure, since it is the sole copy of the data.
  EXPECT_TRUE(fs::exists(dir / "src"));
}

TEST(WorkFiles, StartUpDeletesWorkFilesButPlacesAFinishedRecording) {
  TempDir dir;
  // What a crash leaves: a recording cut off while writing (no index), the scratch copies of
  // the mix and the fast-start rewrite, a trim target, a write probe and a folder.
  write_file(dir / ".kinbolt-partial-Kinbolt 1.mp4", box("ftyp", "isom") + box("mdat", std::string(50, 'p')));
  // This copy is complete but still has to go, because the prefix decides here and not the
  // content.
  write_file(dir / ".kinbolt-partial-mix-Kinbolt 2.mp4", finished_file());
  // 40 bytes are the whole ftyp box and just the header of the media box.
  write_file(dir / ".kinbolt-partial-index-Kinbolt 2.mp4", finished_file().substr(0, 40));
  write_file(dir / ".kinbolt-partial-0123456789abcdef0123456789abcdef.mp4", finished_file());
  write_file(dir / ".kinbolt-partial-", "");
  fs::create_directory(dir / ".kinbolt-partial-folder");
  // The prefix stands in the middle of this name and not at its start, so the file belongs to the
  // user.
  write_file(dir / "keep.kinbolt-partial-x.mp4", "mine");
  // The writer had finished this one; the mix or the rewrite was cut short.
  write_file(dir / ".kinbolt-partial-Kinbolt 2.mp4", finished_file());
  write_file(dir / "Kinbolt 2.mp4", "someone else's");

  auto cleaned = record::clean_abandoned_partials(dir.path());
  // The five are the recording without an index, the mix copy, the index copy, the trim target and
  // the empty write probe. The folder is not counted.
  EXPECT_EQ(cleaned.deleted, 5u);
  EXPECT_EQ(cleaned.placed, 1u);
  EXPECT_TRUE(fs::exists(dir / "keep.kinbolt-partial-x.mp4"));
  EXPECT_TRUE(fs::is_directory(dir / ".kinbolt-partial-folder"));
  EXPECT_EQ(read_file(dir / "Kinbolt 2.mp4"), "someone else's");
  auto placed = read_file(dir / "Kinbolt 2 (2).mp4");
  // Placing also moved the index to the front. The size stays the same, as the small offsets need
  // no wider entries.
  EXPECT_EQ(kinds(placed), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  EXPECT_EQ(placed.size(), finished_file().size());
  // Left are the user's two files, the folder and the placed recording.
  EXPECT_EQ(entries(dir.path()), 4u);

  // A folder that does not exist counts as having nothing to clean.
  EXPECT_EQ(record::clean_abandoned_partials(dir / "missing").deleted, 0u);
}
