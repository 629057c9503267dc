/*
 * Exercises filename rendering, stem fitting, the captures folder and saving through the real file
 * system, in temporary folders. The name tests call the text functions directly, while the saving
 * tests hand a generated frame and a settings struct to to_disk, then read the folder and the
 * written bytes back. One test passes no settings, so to_disk takes them from the settings
 * document, which the test writes first and removes again afterwards.
 */
#include "capture/output.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "capture/png_support.hpp"
#include "settings/store.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {
// Takes calendar values as people write them, so the year loses 1900 and the month counts from 0:
// 2024-03 becomes 124 and 2. An isdst of -1 lets mktime decide on daylight saving for that date; a
// fixed 0 or 1 could shift the hour in some time zones.
time_text::Clock::time_point local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return time_text::Clock::from_time_t(std::mktime(&tm));
}

// Sorted because a directory iterator gives no fixed order. Names starting with a dot are listed
// too, so a leftover work file shows up in the counts and the emptiness check below.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}
}  // namespace

TEST(FileNames, TemplatesRenderToSafeStems) {
  const auto when = local(2024, 3, 5, 14, 7, 9);
  struct Case {
    const char* tmpl;
    const char* stem;
  };
  // A reserved device name is matched without regard to case on the part before the first dot, and
  // the underscore goes right there: "Aux.draft" becomes "Aux_.draft". In "com7 .txt" the space
  // before the dot does not hide the name. COM0 is not reserved, and ".con" has nothing before its
  // first dot. Unknown placeholders stay as text.
  const Case cases[] = {
      {"Kinbolt {date} {time}", "Kinbolt 2024-03-05 14.07.09"},
      {"", "Kinbolt"},
      {" . . ", "Kinbolt"},
      {"a/b:c", "a-b-c"},
      {"x\"*<>?\\|y", "x-------y"},
      {"tab\there\u0085", "tab-here-"},
      {"nul", "nul_"},
      {"Aux.draft", "Aux_.draft"},
      {"com7 .txt", "com7 _.txt"},
      {"COM0", "COM0"},
      {".con", ".con"},
      {"report.", "report"},
      {"{width}x{height} {unknown}", "1001x501 {unknown}"},
      {"  Café {date}  ", "Café 2024-03-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(output::render_filename_at(c.tmpl, 1001, 501, when), c.stem) << c.tmpl;
  const auto random = output::render_filename_at("{random}", 1, 1, when);
  ASSERT_EQ(random.size(), 5u);
  EXPECT_TRUE(std::ranges::all_of(random, [](char ch) { return std::islower(ch) || std::isdigit(ch); }));
  // Both renders use the same time, so a difference can't come from the clock: the five characters
  // must be drawn anew on each call.
  EXPECT_NE(output::render_filename_at("{random}{random}", 1, 1, when).substr(0, 5),
            output::render_filename_at("{random}", 1, 1, when));
}

TEST(FileNames, StemsFitTheNameAndPathLimitsInBytes) {
  const std::string long_stem(300, 'a');
  EXPECT_EQ(output::fit_stem(20, "short", "png"), "short");
  EXPECT_EQ(output::fit_stem(1, long_stem, "png").size(), 244u);    // name room 247 - 3
  EXPECT_EQ(output::fit_stem(20, long_stem, "png").size(), 227u);   // path room 250 - 20 - 3
  EXPECT_EQ(output::fit_stem(100, long_stem, "png").size(), 147u);  // path room 250 - 100 - 3
  EXPECT_EQ(output::fit_stem(240, long_stem, "png").size(), 8u);    // 7 of room, at least 8
  // The cut to 8 bytes leaves "abcdef. ", and its trailing dot and space must go after the cut,
  // not just before it.
  EXPECT_EQ(output::fit_stem(240, "abcdef. .xyz", "png"), "abcdef");
  // Here the first 8 bytes are only dots and a space, so trimming leaves nothing and the fallback
  // name steps in.
  EXPECT_EQ(output::fit_stem(240, "....... ..", "png"), "Kinbolt");
  // Two-byte characters are never cut in half.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "é";
  const auto cut = output::fit_stem(1, accents, "png");
  EXPECT_EQ(cut.size(), 244u);
  EXPECT_EQ(cut, accents.substr(0, 244));
}

TEST(CapturesFolder, DefaultTildeAndLiteralSettings) {
  test_support::TempDir dir;
  const auto home = test_support::home();
  auto def = output::capture_dir("");
  ASSERT_TRUE(def.has_value()) << def.error().chain();
  EXPECT_EQ(*def, home / "Pictures" / "Kinbolt");
  EXPECT_TRUE(fs::is_directory(*def));

  auto tilde = output::capture_dir("~/Shots");
  ASSERT_TRUE(tilde.has_value());
  EXPECT_EQ(*tilde, home / "Shots");

  auto nested = output::capture_dir((dir / "a" / "b").string());
  ASSERT_TRUE(nested.has_value());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));

  test_support::write_file(dir / "file", "x");
  // A regular file in the parent's place makes creating the folder fail whatever rights the test
  // runs with, which a read-only folder would not do for root.
  auto blocked = output::capture_dir((dir / "file" / "sub").string());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message, "could not create " + (dir / "file" / "sub").string());
}

TEST(Saving, CollisionsAreNumberedAndNothingIsOverwritten) {
  test_support::TempDir dir;
  output::SaveSettings s;
  s.save_folder = dir.path().string();
  s.filename_template = "shot";
  const auto frame = capture_test::pattern(30, 20, 2.0);
  auto first = output::to_disk(frame, s);
  auto second = output::to_disk(frame, s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "shot.png");
  EXPECT_EQ(second->filename(), "shot (2).png");
  // A space sorts before a dot, so the numbered name comes first.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"shot (2).png", "shot.png"}));
  auto decoded = capture_test::decode_png(test_support::read_file(*first));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, frame.pixels);
  // 144 dpi for a scale of 2: 144 / 0.0254 is 5669 pixels per metre.
  EXPECT_EQ(decoded->ppm_x, 5669u);
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);  // the work file's link is gone
  auto check = test_support::run_program({"/usr/bin/pngcheck", first->string()}, {});
  EXPECT_EQ(check.exit_code, 0) << check.out;

  // Many saves at once all land under different names.
  std::vector<std::thread> savers;
  // Each thread writes only its own slot and the slots are read after the joins, so no lock is
  // needed. A failed save leaves its slot empty, and the main thread reports it.
  std::vector<std::optional<fs::path>> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    savers.emplace_back([&, i] {
      if (auto p = output::to_disk(frame, s)) results[i] = *p;
    });
  }
  for (auto& t : savers) t.join();
  std::set<fs::path> unique;
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    unique.insert(*r);
  }
  EXPECT_EQ(unique.size(), results.size());
  // Two saves from above plus eight from the threads.
  EXPECT_EQ(names_in(dir.path()).size(), 10u);
}

TEST(Saving, ThousandTakenNamesFailAndLeaveNoWorkFile) {
  test_support::TempDir dir;
  test_support::write_file(dir / "x.png", "old");
  // With x.png itself, numbers 2 to 1000 make exactly 1000 taken names, which is where to_disk
  // stops trying.
  for (int n = 2; n <= 1000; ++n) test_support::write_file(dir / fmt::format("x ({}).png", n), "old");
  output::SaveSettings s;
  s.save_folder = dir.path().string();
  s.filename_template = "x";
  auto saved = output::to_disk(capture_test::pattern(4, 4), s);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "could not find a free filename in " + dir.path().string());
  EXPECT_EQ(names_in(dir.path()).size(), 1000u);
  EXPECT_EQ(test_support::read_file(dir / "x.png"), "old");
  for (const auto& name : names_in(dir.path())) EXPECT_FALSE(name.starts_with(".kinbolt-partial-"));
}

TEST(Saving, LongFolderCutsTheStem) {
  test_support::TempDir dir;
  // Builds a path of 240 bytes from parts of at most 100, since a single name may not exceed 255
  // bytes on common Linux file systems. Starting at 30 bytes it grows to 131, 232 and then 241,
  // the last part being 8 letters and a slash.
  std::string folder = dir.path().string() + "/";
  while (folder.size() < 240) folder += std::string(std::min<std::size_t>(100, 240 - folder.size()), 'f') + "/";
  // Dropping the final slash brings 241 to 240. The assertion guards the length, because the
  // expected name depends on it.
  folder.pop_back();
  ASSERT_EQ(folder.size(), 240u);
  output::SaveSettings s;
  s.save_folder = folder;
  s.filename_template = "a long file name";
  auto saved = output::to_disk(capture_test::pattern(4, 4), s);
  ASSERT_TRUE(saved.has_value()) << saved.error().chain();
  // A 240-byte folder leaves the minimum of 8 bytes for the stem: "a long f".
  EXPECT_EQ(saved->filename(), "a long f.png");
}

TEST(Saving, HiDpiDownscaleAndJpeg) {
  test_support::TempDir dir;
  output::SaveSettings s;
  s.save_folder = dir.path().string();
  s.filename_template = "{width}x{height}";
  s.retina_downscale = true;
  auto frame = capture_test::pattern(1001, 501, 2.0);
  auto saved = output::to_disk(frame, s);
  ASSERT_TRUE(saved);
  // Half of 1001 and 501 is 500.5 and 250.5, both rounded up. The name is rendered from the size
  // after scaling, not from the frame's.
  EXPECT_EQ(saved->filename(), "501x251.png");
  auto decoded = capture_test::decode_png(test_support::read_file(*saved));
  // 72 dpi, as 72 / 0.0254 rounds to 2835.
  EXPECT_EQ(decoded->ppm_x, 2835u);  // saved at point size

  // JPEG: quality 0 is quality 1, transparent pixels turn white, 144 dpi for a 2x picture.
  auto clear = capture_test::pattern(16, 16, 2.0, 0);
  auto jpeg = output::encode(clear, output::Format::Jpeg, 0);
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
  // In a JFIF header byte 13 is the density unit, 1 meaning dots per inch, and bytes 14 and 15
  // hold the horizontal density with the high byte first.
  EXPECT_EQ((*jpeg)[13], 1);
  EXPECT_EQ(((*jpeg)[14] << 8) | (*jpeg)[15], 144);
  tjhandle tj = tjInitDecompress();
  std::vector<std::uint8_t> rgb(16 * 16 * 3);
  ASSERT_EQ(tjDecompress2(tj, jpeg->data(), jpeg->size(), rgb.data(), 16, 0, 16, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  // Not exactly 255, because the lowest quality may move a white pixel slightly.
  for (auto v : rgb) ASSERT_GE(v, 250);
  EXPECT_FALSE(output::encode(capture_test::pattern(0, 0), output::Format::Jpeg, 90).has_value());

  s.format = output::Format::Jpeg;
  s.retina_downscale = false;
  auto as_jpeg = output::to_disk(frame, s);
  ASSERT_TRUE(as_jpeg);
  EXPECT_EQ(as_jpeg->filename(), "1001x501.jpg");
}

// A PNG made once for the clipboard is the file only when the file is that same PNG.
TEST(Saving, AGivenPngIsTheFileOnlyWhenTheFileIsThatPng) {
  // Not a real PNG on purpose: finding these five bytes in the file proves they were written as
  // given, and a frame encoded afresh can't equal them.
  const std::vector<std::uint8_t> given = {'g', 'i', 'v', 'e', 'n'};
  struct Case {
    output::Format format;
    bool downscale;
    double scale;
    bool uses_given;
  };
  // Downscaling at scale 1 changes nothing, so the given PNG still fits; at scale 2 the pixels
  // differ, and a JPEG needs other bytes altogether.
  for (const auto& c : {Case{output::Format::Png, false, 2.0, true}, Case{output::Format::Png, true, 1.0, true},
                        Case{output::Format::Png, true, 2.0, false}, Case{output::Format::Jpeg, false, 1.0, false}}) {
    test_support::TempDir dir;
    output::SaveSettings s;
    s.save_folder = dir.path().string();
    s.format = c.format;
    s.retina_downscale = c.downscale;
    auto frame = capture_test::pattern(20, 10, c.scale);
    EXPECT_EQ(output::saves_as_png_of(frame, s), c.uses_given);
    auto saved = output::to_disk(frame, s, &given);
    ASSERT_TRUE(saved);
    auto bytes = test_support::read_file(*saved);
    EXPECT_EQ(bytes == std::string(given.begin(), given.end()), c.uses_given)
        << "format " << static_cast<int>(c.format) << ", downscale " << c.downscale << ", scale " << c.scale;
  }
}

TEST(Saving, CanSaveToTellsWritableFolders) {
  test_support::TempDir dir;
  EXPECT_TRUE(output::can_save_to(dir.path()));
  // Whatever the check does to find out, it must leave no file behind.
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_FALSE(output::can_save_to(dir / "missing"));
}

TEST(Saving, ReadsTheSettingsDocument) {
  auto path = settings::settings_path();
  ASSERT_TRUE(path.has_value());
  test_support::TempDir dir;
  nlohmann::json doc = {
      {"general", {{"save_folder", dir.path().string()}}},
      {"image",
       {{"format", "jpeg"}, {"jpeg_quality", 70}, {"filename_template", "from {width}"}, {"retina_downscale", true}}}};
  test_support::write_file(*path, doc.dump());
  auto saved = output::to_disk(capture_test::pattern(40, 20, 2.0));
  // Removed before the assertions, since a failing ASSERT leaves the test at once and would leave
  // these settings in place for later tests.
  std::filesystem::remove(*path);
  ASSERT_TRUE(saved.has_value()) << saved.error().chain();
  // Shows that each setting was read: folder, format, template, and the downscale that turns width
  // 40 into 20.
  EXPECT_EQ(*saved, dir / "from 20.jpg");
}
