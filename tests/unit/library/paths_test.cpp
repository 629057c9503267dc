/*
 * Checks how a file name maps to a kind of capture, and which paths may be used as captures. The
 * path test builds a captures folder with files, links and near misses around it, then compares
 * either the canonical path or the error text with one expected string. Containment is judged
 * after links and ".." are resolved, so the root is made canonical first.
 */
#include "library/paths.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(CaptureKinds, ByExtensionInAnyCase) {
  using history::Kind;
  struct Case {
    const char* name;
    std::optional<Kind> kind;
  };
  // The last case, ".png", starts with its only dot: the name is all stem and has no extension, so
  // it has no kind.
  for (auto c : {Case{"Shot.JPEG", Kind::Image}, Case{"a.png", Kind::Image}, Case{"b.jpg", Kind::Image},
                 Case{"clip.MOV", Kind::Video}, Case{"c.mp4", Kind::Video}, Case{"anim.GIF", Kind::Gif},
                 Case{"notes.txt", std::nullopt}, Case{"README", std::nullopt}, Case{".png", std::nullopt}}) {
    EXPECT_EQ(history::kind_of(c.name), c.kind) << c.name;
  }
}

TEST(PagePaths, OnlyCapturesInsideTheCapturesFolderPass) {
  TempDir dir;
  auto root = fs::canonical(dir.path()) / "Captures";
  fs::create_directories(root / "sub");
  test_support::write_file(root / "a.png", "x");
  test_support::write_file(root / "sub" / "b.mp4", "x");
  test_support::write_file(root / "notes.txt", "x");
  test_support::write_file(dir / "outside.png", "x");
  // This name begins with the same characters as the root folder, so comparing plain string
  // prefixes would let it through.
  test_support::write_file(dir / "Captures2.png", "x");
  fs::create_symlink(dir / "outside.png", root / "link.png");
  fs::create_directory_symlink(root, dir / "via-link");

  struct Case {
    fs::path path;
    std::string want;  // the canonical path, or the error text
  };
  for (const auto& c : {
           Case{root / "a.png", (root / "a.png").string()},
           Case{root / "sub" / ".." / "a.png", (root / "a.png").string()},
           Case{dir / "via-link" / "a.png", (root / "a.png").string()},
           Case{root / "sub" / "b.mp4", (root / "sub" / "b.mp4").string()},
           Case{root / "link.png", "that file is not in the captures folder"},
           Case{dir / "Captures2.png", "that file is not in the captures folder"},
           Case{root / ".." / "outside.png", "that file is not in the captures folder"},
           Case{root / "notes.txt", "that file is not a capture"},
           Case{root / "gone.png", "no such capture: No such file or directory"},
       }) {
    // A success and a failure both reduce to one string, so an unexpected error shows its text in
    // the test output.
    auto got = history::file(root, c.path.string());
    EXPECT_EQ(got ? got->string() : got.error(), c.want) << c.path;
  }
  // within checks only the place, not the kind: notes.txt passes here although file refuses it
  // above.
  EXPECT_EQ(history::within(root, (root / "notes.txt").string()).value(), root / "notes.txt");
  // A NUL would cut the path short at the system call: "…/a.png\0.txt" must not become a.png.
  std::string with_nul = (root / "a.png").string() + std::string("\0.txt", 5);
  // The suffix was built with an explicit length of 5; as a plain C string it would have ended at
  // the NUL and added nothing.
  EXPECT_EQ(history::file(root, with_nul).error(), "no such capture: file name contained an unexpected NUL byte");
  EXPECT_EQ(history::file(std::nullopt, (root / "a.png").string()).error(), "no captures folder");
}

}  // namespace
