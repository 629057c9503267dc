/*
 * Tests the log from writing to reading back, and the marker that tells a crashed run from a clean
 * one. append_entry escapes, limits and stamps a message and rotates the file; tail and
 * whole_entries cut what is read to whole entries. note_start reports on the marker it finds and
 * writes a new one, which note_clean_exit deletes. Some tests log to a folder of their own, while
 * others share the file at log_path, so they remove it or measure it first.
 */
#include "diag/diag.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "test_support.hpp"
#include "util/time_text.hpp"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {
// The message part of a written line: after the 23-character stamp and its space.
std::string message_of(const std::string& line) { return line.substr(24); }
}  // namespace

// The nul row passes a length of 5 because a plain literal would end at its zero byte. C2 85 and
// C2 9F encode the control characters U+0085 and U+009F and are escaped by code point; C2 A0 lies
// just past that range and stays. The lone FF is not UTF-8 and becomes the replacement character
// EF BF BD.
TEST(DiagOneLine, EscapesControlCharactersAsTheTableSays) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"esc \x1b[0m", "esc \\u{1b}[0m"},
      {std::string("nul\0x", 5), "nul\\u{0}x"},
      {"del \x7f", "del \\u{7f}"},
      {"c1 \xC2\x85 next", "c1 \\u{85} next"},
      {"c1 end \xC2\x9F", "c1 end \\u{9f}"},
      {"\xC2\xA0 no-break space stays", "\xC2\xA0 no-break space stays"},
      {"caf\xC3\xA9 \xE2\x80\xA6", "caf\xC3\xA9 \xE2\x80\xA6"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(diag::one_line(c.in), c.out) << c.in;
}

// The limit counts bytes of the message, and the cut mark is added on top, so a cut message ends
// up longer than 8192 bytes.
TEST(DiagLimit, KeepsExactlyTheLimitAndCutsAtACharacterBoundary) {
  std::string exact(8192, 'a');
  EXPECT_EQ(diag::limit(exact), exact);

  std::string over(8193, 'a');
  auto cut = diag::limit(over);
  EXPECT_EQ(cut, std::string(8192, 'a') + " \xE2\x80\xA6 (cut)");

  // A three-byte character straddling byte 8192 is dropped whole.
  std::string edge = std::string(8190, 'a') + "\xE2\x80\xA6" + "zz";
  // The character takes bytes 8191 to 8193. A cut at 8192 would leave two of its three bytes,
  // which is broken UTF-8, so the text ends at 8190.
  auto edge_cut = diag::limit(edge);
  EXPECT_EQ(edge_cut, std::string(8190, 'a') + " \xE2\x80\xA6 (cut)");
}

TEST(DiagLog, WritesStampedLinesAndLimitsTheMessageNotTheStamp) {
  TempDir dir;
  auto log = dir / "kinbolt.log";
  diag::append_entry(log, std::string(8192, 'x'), diag::Form::Escape);
  diag::append_entry(log, std::string(8193, 'y'), diag::Form::Escape);
  // The newline is escaped, so three entries give exactly three lines.
  diag::append_entry(log, "two\nlines", diag::Form::Escape);
  auto lines = test_support::lines_of(test_support::read_file(log));
  ASSERT_EQ(lines.size(), 3u);
  std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
  for (auto& l : lines) EXPECT_TRUE(std::regex_search(l, stamp)) << l.substr(0, 30);
  // With its 24 bytes of stamp and space this line is over 8192 bytes, yet its message is whole.
  EXPECT_EQ(message_of(lines[0]), std::string(8192, 'x'));
  EXPECT_EQ(message_of(lines[1]), std::string(8192, 'y') + " \xE2\x80\xA6 (cut)");
  EXPECT_EQ(message_of(lines[2]), "two\\nlines");
}

// The size is checked before the write and must be above the limit. A file of exactly 1048576
// bytes therefore still takes the line and grows past it, and the next write is the one that
// rotates.
TEST(DiagLog, RotatesOnlyAboveOneMebibyte) {
  TempDir dir;
  auto log = dir / "kinbolt.log";
  auto rotated = diag::previous(log);
  EXPECT_EQ(rotated.filename(), "kinbolt.log.1");

  test_support::write_file(log, std::string(1048576, 'a'));
  test_support::write_file(rotated, "old generation");
  diag::append_entry(log, "at the limit", diag::Form::Escape);
  EXPECT_GT(fs::file_size(log), 1048576u);
  EXPECT_EQ(test_support::read_file(rotated), "old generation");

  // Now over the limit: the log becomes kinbolt.log.1 and the line starts a new log.
  auto before = fs::file_size(log);
  diag::append_entry(log, "rotated", diag::Form::Escape);
  // The rotated file now has the full size of the former log, so "old generation" has been
  // replaced: a single older file is kept.
  EXPECT_EQ(fs::file_size(rotated), before);
  auto lines = test_support::lines_of(test_support::read_file(log));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(message_of(lines[0]), "rotated");
}

TEST(DiagLog, ConcurrentWritersNeverInterleaveWithinALine) {
  TempDir dir;
  auto log = dir / "kinbolt.log";
  // A line has at most 24 + 10 + 300 + 1 = 335 bytes, so 1600 lines stay near 535,000 bytes.
  // Raising these numbers past 1048576 bytes would rotate the log and break the count below.
  constexpr int THREADS = 16, LINES = 100;  // under the rotation size
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([&, t] {
      std::string body = "writer " + std::to_string(t) + " " + std::string(300, static_cast<char>('a' + t));
      for (int i = 0; i < LINES; ++i) diag::append_entry(log, body, diag::Form::Escape);
    });
  }
  for (auto& w : writers) w.join();
  auto lines = test_support::lines_of(test_support::read_file(log));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * LINES));
  // The back-reference asks for one letter 300 times over, so a piece of another thread's line
  // inside this one fails the match.
  std::regex whole(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} writer (\d+) ([a-p])\2{299}$)");
  for (auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, whole)) << l.substr(0, 60);
    // The letter must also belong to the writer's number, such as d for writer 3.
    EXPECT_EQ(m[2].str()[0], static_cast<char>('a' + std::stoi(m[1].str())));
  }
}

TEST(DiagLog, UsesTheStateFolderOfTheEnvironment) {
  auto path = diag::log_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, test_support::home() / ".local/state/Kinbolt/kinbolt.log");
  diag::log("unit test line");
  EXPECT_NE(test_support::read_file(*path).find("unit test line\n"), std::string::npos);
}

// A line without a stamp belongs to the entry above it and is joined with a written-out \n, its
// tab escaped too. After a PANIC line, lines indented by four spaces stay on their own, until "not
// indented" is joined to the last frame. The first line has no entry above it and is dropped, and
// the final \r goes.
TEST(DiagWholeEntries, DropsPartialStartKeepsPanicFramesAndJoinsStrayLines) {
  std::string piece =
      "tial line from before\n"
      "2025-03-07 14:05:09.042 first entry\n"
      "stray continuation\twith tab\n"
      "2025-03-07 14:05:10.000 PANIC in thread worker at src/a.cpp:3: boom\n"
      "    0: frame one\n"
      "    1: frame two\n"
      "not indented\n"
      "2025-03-07 14:05:11.000 last\r\n";
  EXPECT_EQ(diag::whole_entries(piece),
            "2025-03-07 14:05:09.042 first entry\\nstray continuation\\twith tab\n"
            "2025-03-07 14:05:10.000 PANIC in thread worker at src/a.cpp:3: boom\n"
            "    0: frame one\n"
            "    1: frame two\\nnot indented\n"
            "2025-03-07 14:05:11.000 last\n");
  EXPECT_EQ(diag::whole_entries("no entry at all\n"), "");
  // Four-space lines after an ordinary entry are joined, not kept as lines.
  EXPECT_EQ(diag::whole_entries("2025-03-07 14:05:09.042 x\n    y\n"), "2025-03-07 14:05:09.042 x\\n    y\n");
}

TEST(DiagReaders, TailAndHead) {
  TempDir dir;
  auto f = dir / "f";
  test_support::write_file(f, "0123456789");
  auto t = diag::read_tail(f, 4);
  // longer says that the file has bytes before the ones returned, so the first line of the piece
  // may be incomplete.
  EXPECT_EQ(t.bytes, "6789");
  EXPECT_TRUE(t.longer);
  auto all = diag::read_tail(f, 100);
  EXPECT_EQ(all.bytes, "0123456789");
  EXPECT_FALSE(all.longer);
  EXPECT_EQ(diag::read_head(f, 3), "012");
  // A missing file is nullopt for read_head but plain empty bytes for read_tail.
  EXPECT_EQ(diag::read_head(dir / "missing", 3), std::nullopt);
  EXPECT_EQ(diag::read_tail(dir / "missing", 3).bytes, "");
}

TEST(DiagReaders, TailTakesTheRotatedGenerationAndStartsAtALine) {
  auto log = *diag::log_path();
  auto rotated = diag::previous(log);
  // The current log holds 100 bytes; the rest of the 1000 come from kinbolt.log.1.
  std::string current = std::string(99, 'c') + "\n";
  // These are 13 + 950 + 41 = 1004 bytes, so the last 900 begin inside the run of o. That broken
  // line is dropped, which leaves the 41 bytes of p and the 100 of the current log.
  std::string older = "partial line\n" + std::string(949, 'o') + "\n" + std::string(40, 'p') + "\n";
  test_support::write_file(log, current);
  test_support::write_file(rotated, older);
  auto tail = diag::tail(1000);
  // 900 bytes of the rotated file were taken; it was longer, so the partial first line goes.
  std::string taken = older.substr(older.size() - 900) + current;
  EXPECT_EQ(tail, taken.substr(taken.find('\n') + 1));
  // Other tests use the same log path, so neither generation may stay behind.
  fs::remove(rotated);
  fs::remove(log);
}

TEST(DiagMarker, NoMarkerOneLineAndFullMarker) {
  TempDir config;
  auto log = *diag::log_path();
  // A log that doesn't exist counts as size 0, since an earlier test may have removed it.
  auto log_size = [&] {
    std::error_code ec;
    auto s = fs::file_size(log, ec);
    return ec ? 0 : s;
  };

  // No marker: nothing logged, none returned, and this run's marker written.
  auto before = log_size();
  EXPECT_EQ(diag::note_start(config.path(), "1.2.0"), std::nullopt);
  EXPECT_EQ(log_size(), before);
  auto marker = test_support::read_file(config / "running.txt");
  EXPECT_TRUE(std::regex_match(marker, std::regex(R"(1\.2\.0\n\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\n)"))) << marker;

  // One line only: the plain subject, the current version and an empty start.
  test_support::write_file(config / "running.txt", "  1.1.0  \n");
  // The 1.1.0 in a one-line marker is not taken as the version of the last run. Every note_start
  // here also leaves a fresh marker, so each step writes its own over it first.
  auto one = diag::note_start(config.path(), "1.2.0");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->version, "1.2.0");
  EXPECT_EQ(one->started, "");
  EXPECT_NE(test_support::read_file(log).find(
                "the last run ended without quitting: a crash, a forced quit, or the computer going off\n"),
            std::string::npos);

  // Empty marker: the same.
  test_support::write_file(config / "running.txt", "");
  auto empty = diag::note_start(config.path(), "1.2.0");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->started, "");

  // Both lines, with a crash report written at the start time: it is named.
  auto started = time_text::local_seconds(time_text::Clock::now() - std::chrono::seconds(30));
  // Windows line ends and a blank line between the two values must not hide the start time.
  test_support::write_file(config / "running.txt", "1.1.0\r\n\r\n" + started + "\n");
  auto crash_dir = test_support::home() / ".local/state/Kinbolt/DiagnosticReports";
  fs::create_directories(crash_dir);
  auto report = crash_dir / "KINBOLT-test.ips";
  test_support::write_file(report, "{}\n{}");
  // File times can be finer than the marker's text, so the report gets exactly the whole second of
  // the start. That tests the edge: a report from the same second counts for the run.
  auto at = std::chrono::floor<std::chrono::seconds>(*time_text::parse_local_unique(started));
  fs::last_write_time(report, std::chrono::file_clock::from_sys(at));
  auto earlier = crash_dir / "kinbolt-earlier.ips";
  test_support::write_file(earlier, "{}\n{}");
  // One second before the start is too old, so this report must not be picked. The other one must
  // be found despite its upper-case name.
  fs::last_write_time(earlier, std::chrono::file_clock::from_sys(at - std::chrono::seconds(1)));

  auto full = diag::note_start(config.path(), "1.2.0");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->version, "1.1.0");
  EXPECT_EQ(full->started, started);
  EXPECT_NE(test_support::read_file(log).find("the last run (Kinbolt 1.1.0, started " + started +
                                              ") ended without quitting: a crash, a forced quit, or the "
                                              "computer going off. Kinbolt wrote a crash report for it: "
                                              "KINBOLT-test.ips\n"),
            std::string::npos);
  EXPECT_EQ(diag::newest_crash_report(crash_dir, at), report);
  // Of the report's five bytes, the first two come back.
  EXPECT_EQ(diag::crash_report_text_since(started, 2), "{}");
  // There is no month 13, so the start can't be parsed and no report is looked up.
  EXPECT_EQ(diag::crash_report_text_since("2025-13-01 00:00:00", 2), std::nullopt);
  EXPECT_EQ(diag::recent_crash_report_name(14), "KINBOLT-test.ips");
  // A report left here could be taken for the crash of a later test's run.
  fs::remove_all(crash_dir);

  // The clean exit deletes the first marker this run wrote.
  diag::note_clean_exit();
  EXPECT_FALSE(fs::exists(config / "running.txt"));
}

// Links planted at the log's and the marker's names are replaced, never written through.
TEST(DiagFiles, LinksAtTheLogAndTheMarkerAreNotFollowed) {
  TempDir config;
  const fs::path target = config / "target";
  test_support::write_file(target, "keep");

  auto log = *diag::log_path();
  // create_symlink fails if the name is taken, so a log from an earlier test has to go first.
  fs::remove(log);
  fs::create_symlink(target, log);
  diag::log("after the link");
  EXPECT_FALSE(fs::is_symlink(log));
  EXPECT_NE(test_support::read_file(log).find("after the link\n"), std::string::npos);

  fs::create_symlink(target, config / "running.txt");
  // If the link were followed, "keep" would read as a one-line marker and this would return a last
  // run.
  EXPECT_EQ(diag::note_start(config.path(), "1.2.0"), std::nullopt);  // a link is no marker
  EXPECT_FALSE(fs::is_symlink(config / "running.txt"));
  EXPECT_TRUE(test_support::read_file(config / "running.txt").starts_with("1.2.0\n"));
  // Both writes are done by now, so the unchanged target shows that neither went through its link.
  EXPECT_EQ(test_support::read_file(target), "keep");
}
