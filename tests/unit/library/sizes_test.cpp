/*
 * Checks the sizes shown beside captures: width and height for pictures, whole seconds for
 * recordings. Tiny PNG and movie files are written, listed with history::listing_of and then
 * measured through history::Sizes, which remembers each answer under the file's stamp. A listing
 * taken before an edit therefore carries an old stamp, so the tests list again after changing a
 * file.
 */
#include "library/sizes.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include "capture/frame.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using history::Size;
using test_support::TempDir;
using test_support::write_file;

std::string be32(std::uint64_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The stored size counts the box's own 8 header bytes, so an empty body gives 8.
std::string box(const std::string& type, const std::string& body) { return be32(8 + body.size()) + type + body; }
// Builds just enough of a movie to hold a length: duration / scale is the time in seconds.
std::string movie(std::uint32_t scale, std::uint32_t duration) {
  return box("ftyp", "isom") + box("moov", box("mvhd", std::string(4, '\0') + be32(0) + be32(0) + be32(scale) +
                                                           be32(duration) + std::string(80, '\0')));
}

std::string png(std::uint32_t w, std::uint32_t h) {
  capture::Frame f;
  f.width = w;
  f.height = h;
  f.pixels.assign(std::size_t{w} * h * 4, 255);
  auto bytes = capture::to_png(f).value();
  return {bytes.begin(), bytes.end()};
}

// value() throws on an error or a missing folder, which fails the test at once.
std::vector<history::Listed> list(const fs::path& root) { return history::listing_of(root).value().value(); }

TEST(Sizes, PicturesFromTheirHeaderRecordingsToTheNearestSecond) {
  TempDir dir;
  auto root = fs::canonical(dir.path());
  write_file(root / "a.png", png(30, 20));
  write_file(root / "half.mp4", movie(600, 900));  // 1.5 s rounds up
  // 899 / 600 is 1.498 s, just under the half, so it rounds down to 1.
  write_file(root / "under.mov", movie(600, 899));
  write_file(root / "broken.mp4", "not a movie");
  history::Sizes sizes;
  auto all = list(root);
  std::vector<std::string> paths;
  for (const auto& item : all) paths.push_back(item.path);
  paths.push_back(paths.front());                 // twice
  paths.push_back((root / "gone.png").string());  // not listed
  auto got = history::sizes_of(sizes, all, paths);
  // The repeated path gives one entry and the unlisted one gives none, while the unreadable movie
  // keeps an entry with an empty size.
  EXPECT_EQ(got, (std::map<std::string, Size>{{(root / "a.png").string(), Size{30, 20, std::nullopt}},
                                              {(root / "half.mp4").string(), Size{0, 0, 2}},
                                              {(root / "under.mov").string(), Size{0, 0, 1}},
                                              {(root / "broken.mp4").string(), Size{}}}));
  EXPECT_EQ(history::to_json(got[(root / "a.png").string()]).dump(), R"({"width":30,"height":20,"duration":null})");
}

TEST(Sizes, ACachedSizeHoldsOnlyWhileTheStampIsUnchanged) {
  TempDir dir;
  auto root = fs::canonical(dir.path());
  write_file(root / "a.png", png(30, 20));
  history::Sizes sizes;
  auto before = list(root).front();
  // lookup only consults the cache; nothing is known until read has run.
  EXPECT_FALSE(sizes.lookup(before));
  EXPECT_EQ(sizes.read(before), (Size{30, 20, std::nullopt}));
  EXPECT_EQ(sizes.lookup(before), (Size{30, 20, std::nullopt}));

  write_file(root / "a.png", png(40, 10));  // edited in place
  // A fixed, distant time makes the stamp differ even if both writes fall within one tick of the
  // clock.
  timeval later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
  ASSERT_EQ(utimes((root / "a.png").c_str(), later), 0);
  auto after = list(root).front();
  EXPECT_FALSE(sizes.lookup(after));
  EXPECT_EQ(sizes.read(after), (Size{40, 10, std::nullopt}));

  // Nothing is listed any more, so every remembered size goes.
  sizes.prune({});
  EXPECT_TRUE(sizes.known.empty());
}

}  // namespace
