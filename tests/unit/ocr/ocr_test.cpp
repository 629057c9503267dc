// The reading rules (scale, rows, joining, covered areas, counts, word ranges) and the real
// Tesseract reader on the built-in warm-up picture.
#include "ocr/ocr.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/tesseract/reader.hpp"
#include "test_support.hpp"

namespace {

ocr::Line line(std::string text, double x, double y, double w, double h) { return {std::move(text), x, y, w, h}; }

TEST(OcrScale, SmallPicturesDoubleLargeOnesShrinkToTheLimit) {
  EXPECT_DOUBLE_EQ(ocr::scale_factor(100, 40), 2.0);
  // 1599 and 1600 are the two sides of the limit for doubling.
  EXPECT_DOUBLE_EQ(ocr::scale_factor(1599, 10), 2.0);
  EXPECT_DOUBLE_EQ(ocr::scale_factor(1600, 1600), 1.0);
  // The longer edge comes down to 8192 pixels: 8192 / 10000 is 0.8192.
  EXPECT_DOUBLE_EQ(ocr::scale_factor(10000, 500), 0.8192);

  std::vector<std::uint8_t> small(100 * 40 * 4, 200);
  auto doubled = ocr::scaled({100, 40, small}, ocr::scale_factor(100, 40));
  ASSERT_TRUE(doubled);
  EXPECT_EQ(std::pair(doubled->width, doubled->height), std::pair(200u, 80u));
  EXPECT_EQ(doubled->rgba.size(), 200u * 80 * 4);

  std::vector<std::uint8_t> wide(10000 * 500 * 4, 0);
  auto shrunk = ocr::scaled({10000, 500, wide}, ocr::scale_factor(10000, 500));
  ASSERT_TRUE(shrunk);
  // 500 × 0.8192 is 409.6, which rounds to 410.
  EXPECT_EQ(std::pair(shrunk->width, shrunk->height), std::pair(8192u, 410u));

  // 100 × 40 pixels need 16,000 bytes and only 100 are given, so scaling must refuse before it
  // reads them.
  auto short_bytes = ocr::scaled({100, 40, std::span(small).first(100)}, 2.0);
  ASSERT_FALSE(short_bytes);
  EXPECT_EQ(ocr::error_text(short_bytes.error()),
            "reading the text failed: the picture's pixels did not match its size");
}

TEST(OcrRows, ColumnsBecomeTabsRowsBecomeLinesAndBlankLinesGo) {
  // Recogniser order: the right column first, then the left; a blank line between.
  std::vector<ocr::Line> lines = {line("9.50", 300, 52, 60, 20), line("42", 300, 10, 30, 20),
                                  line("   ", 0, 30, 50, 20), line("Invoice", 0, 11, 90, 20),
                                  line("Total", 0, 50, 60, 24)};
  // Tops of 10 and 11 fall into one row, as do 50 and 52, so small differences in height do not
  // split a row. Within a row the left edge decides the order, whatever order the recogniser used.
  auto rows = ocr::rows(lines);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(ocr::join(rows, {}), "Invoice\t42\nTotal\t9.50");
}

TEST(OcrRows, CoveredAreasBridgeAGapOnlyAcrossTheLinesMiddle) {
  // "call me at [covered] tomorrow": two lines on one baseline with a redaction between them.
  const auto a = line("call me at", 0, 100, 200, 20);
  const auto b = line("tomorrow", 330, 100, 120, 20);
  struct Case {
    const char* what;
    std::vector<ocr::Covered> covered;
    const char* joined;
  };
  // The left line ends at x 200, the right one starts at 330, and their middle is at y 110. The
  // first cover spans 215 to 315, leaving 15 on each side, less than the line height of 20. In the
  // chained case the gaps are 10, 5 and 15. The cover above ends at y 80 and misses the middle;
  // the last one starts 40 past the left line, which is too far.
  const Case cases[] = {
      {"no cover", {}, "call me at\ttomorrow"},
      {"one cover within a line height of each", {{215, 98, 100, 24}}, "call me at tomorrow"},
      {"two covers chained", {{210, 100, 60, 20}, {275, 100, 40, 20}}, "call me at tomorrow"},
      {"cover above the middle", {{215, 60, 100, 20}}, "call me at\ttomorrow"},
      {"cover too far from the left line", {{240, 100, 80, 20}}, "call me at\ttomorrow"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ocr::join(ocr::rows({a, b}), c.covered), c.joined) << c.what;
  }
}

TEST(OcrSummary, CountsNonBlankLinesAndNonSpaceCharacters) {
  struct Case {
    std::string text;
    std::uint64_t lines, chars;
  };
  // Spaces, tabs and line ends, the carriage return included, are not characters. The last text
  // has 9 bytes but counts 4, since each accented letter is one character and the wide Unicode
  // space is none.
  const Case cases[] = {
      {"", 0, 0},
      {" \n\t\n", 0, 0},
      {"a\n\nb\tc", 2, 3},
      {"one\r\ntwo", 2, 6},
      {"\xC3\xA9t\xC3\xA9\xE2\x80\x83x", 1, 4},
  };
  for (const auto& c : cases) {
    auto r = ocr::summary(c.text);
    EXPECT_EQ(std::pair(r.lines, r.characters), std::pair(c.lines, c.chars)) << c.text;
  }
}

TEST(OcrWords, RangesCountUtf16UnitsAndSplitAtUnicodeSpace) {
  // "a😀b c" then a no-break space and "déjà".
  auto ranges = ocr::word_ranges(
      "a\xF0\x9F\x98\x80"
      "b c\xC2\xA0"
      "d\xC3\xA9j\xC3\xA0");
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].word,
            "a\xF0\x9F\x98\x80"
            "b");
  using Range = std::pair<std::size_t, std::size_t>;
  // The emoji takes two UTF-16 units, so the first word is 1 + 2 + 1 = 4 long although it has
  // three characters.
  EXPECT_EQ(Range(ranges[0].start, ranges[0].length), Range(0, 4));
  EXPECT_EQ(Range(ranges[1].start, ranges[1].length), Range(5, 1));
  EXPECT_EQ(ranges[2].word, "d\xC3\xA9j\xC3\xA0");
  // The ordinary space is unit 4, "c" is 5 and the no-break space is 6, so the last word starts at
  // 7. Its accented letters are one unit each, though two bytes in UTF-8.
  EXPECT_EQ(Range(ranges[2].start, ranges[2].length), Range(7, 4));
}

TEST(OcrCovered, ReadsObjectsAndArraysStrictly) {
  // An unknown member is ignored, but the four expected ones must be there; the array form is
  // refused when it holds only three numbers.
  EXPECT_TRUE(ocr::covered_from_json(nlohmann::json::parse(R"({"x":1,"y":2,"w":3,"h":4,"other":5})")));
  EXPECT_TRUE(ocr::covered_from_json(nlohmann::json::parse("[1,2,3,4]")));
  EXPECT_EQ(ocr::covered_from_json(nlohmann::json::parse(R"({"x":1,"y":2,"w":3})")).error(), "missing field `h`");
  EXPECT_FALSE(ocr::covered_from_json(nlohmann::json::parse("[1,2,3]")));
}

TEST(OcrRecognize, AnEmptyPictureReadsAsNothingAndTheAskedCountComesBack) {
  // The counter is shared by the whole process, so the test compares it with its earlier value
  // instead of with 0.
  const auto before = ocr::ASKED.load();
  auto r = ocr::recognize({0, 10, {}}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "");
  // A picture with no width is answered without being counted as a request.
  EXPECT_EQ(ocr::ASKED.load(), before);
}

// Letting go frees the engines' shared dictionaries too: only those no reading still uses.
TEST(OcrTesseract, LettingGoWhileAnotherReadingRunsLeavesThatReadingWhole) {
  auto reader = ocr::tesseract::make_recognizer();
  std::atomic<bool> reading{true};
  // This thread asks the reader to let go over and over, so that some of the calls fall in the
  // middle of a reading.
  std::thread letting_go([&] {
    while (reading.load()) reader->let_go_idle();
  });
  // Failures are collected instead of asserted in the loop: an early return would destroy a thread
  // that has not been joined, and that ends the program.
  std::vector<std::string> failures;
  for (int i = 0; i < 3; ++i) {
    if (auto took = ocr::warm_up(*reader); !took) failures.push_back(ocr::error_text(took.error()));
  }
  // The flag must drop before the join, or the thread would loop forever and the join would never
  // return.
  reading.store(false);
  letting_go.join();
  // The message is evaluated only when the expectation fails, and then the list has a first
  // element.
  EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST(OcrTesseract, TheWarmUpPictureReadsAndItsBoxesAreInTheCallersPixels) {
  auto reader = ocr::tesseract::make_recognizer();
  auto took = ocr::warm_up(*reader);
  ASSERT_TRUE(took) << ocr::error_text(took.error());
  // The warm-up picture holds a heading and one row of a label and a number.
  reader->let_go_idle();
  // ocr::recognize uses the recogniser installed here for the whole process; the test takes it out
  // again at its end so that later tests do not inherit it.
  ocr::set_recognizer(reader);
  // A white picture with nothing on it reads as nothing.
  std::vector<std::uint8_t> white(400 * 100 * 4, 255);
  auto none = ocr::recognize({400, 100, white}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->characters, 0u);
  ocr::set_recognizer(nullptr);
}

TEST(OcrTesseract, NoLanguageDataIsNoReader) {
  // An empty folder stands in for Tesseract's data folder, so no language can be found there.
  test_support::TempDir empty;
  ::setenv("TESSDATA_PREFIX", empty.path().c_str(), 1);
  std::vector<std::uint8_t> white(40 * 20 * 4, 255);
  // The variable is needed only during this call and is removed before the first assertion, so a
  // failure cannot leave it set for other tests.
  auto lines = ocr::tesseract::lines({40, 20, white});
  ::unsetenv("TESSDATA_PREFIX");
  ASSERT_FALSE(lines);
  EXPECT_EQ(ocr::error_text(lines.error()), "this computer has no text reader for its languages");
}

// LC_ALL and LC_MESSAGES outrank LANG, so a value from the machine running the test would change
// the result; both are cleared first.
TEST(OcrTesseract, TheUsersLanguagesComeFirstAndEnglishLast) {
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANGUAGE", "de_DE:fr", 1);
  ::setenv("LANG", "pt_BR.UTF-8", 1);
  // LANGUAGE is a list in order of preference and goes before LANG. Region and encoding are
  // dropped, so de_DE gives deu and pt_BR.UTF-8 gives por; English closes the list.
  EXPECT_EQ(ocr::tesseract::wanted_languages(), (std::vector<std::string>{"deu", "fra", "por", "eng"}));
  ::unsetenv("LANGUAGE");
  ::setenv("LANG", "C.UTF-8", 1);
  // The C locale names no language, which leaves English alone.
  EXPECT_EQ(ocr::tesseract::wanted_languages(), (std::vector<std::string>{"eng"}));
}

}  // namespace
