/*
 * Tests the file that remembers which link belongs to which picture. An entry is keyed by resolved
 * path, size and modification time together, so remember and lookup both depend on the file's
 * state on disk at the moment of the call. The tests therefore set modification times by hand to
 * change one part of the key at a time. Loading tolerates a missing or invalid document by giving
 * no links.
 */
#include "library/links.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Sets access and modification time alike. A failed ASSERT leaves this helper but not the test
// that called it.
void set_mtime(const fs::path& path, time_t seconds) {
  timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

TEST(Links, ALinkBelongsToOneVersionOfOneFile) {
  TempDir dir;
  // Stored paths are resolved, and the temporary folder may itself be reached through a link, so
  // the expected text needs the resolved root.
  auto root = fs::canonical(dir.path());
  auto file = root / "config" / "links.json";
  write_file(root / "a.png", "12345");
  set_mtime(root / "a.png", 1'700'000'000);
  links::Writing writing;

  EXPECT_FALSE(links::lookup(file, root / "a.png"));
  links::remember(writing, file, root / "a.png", "https://x/1");
  links::remember(writing, file, root / "." / "a.png", "https://x/2");  // the same file: replaces
  EXPECT_EQ(read_file(file), R"({"links":[{"path":")" + (root / "a.png").string() +
                                 R"(","url":"https://x/2","bytes":5,"modified":1700000000}]})");
  fs::create_symlink(root / "a.png", root / "link.png");
  // The lookup follows the link to the same file and so finds the same entry.
  EXPECT_EQ(links::lookup(file, root / "link.png"), "https://x/2");

  set_mtime(root / "a.png", 1'700'000'001);  // touched
  EXPECT_FALSE(links::lookup(file, root / "a.png"));
  // Putting the old time back leaves the size, 6 bytes instead of 5, as the sole difference in the
  // next check.
  set_mtime(root / "a.png", 1'700'000'000);
  write_file(root / "a.png", "123456");  // another size
  // Writing changed the time again, so it has to be reset once more.
  set_mtime(root / "a.png", 1'700'000'000);
  EXPECT_FALSE(links::lookup(file, root / "a.png"));
}

TEST(Links, TheNewest500AreKeptAndTheLaterEntryWins) {
  TempDir dir;
  auto root = fs::canonical(dir.path());
  auto file = root / "links.json";
  nlohmann::json doc = {{"links", nlohmann::json::array()}, {"extra", 1}};
  for (int i = 0; i < 500; ++i) {
    doc["links"].push_back({{"path", "/p/" + std::to_string(i)},
                            {"url", "u" + std::to_string(i)},
                            {"bytes", 1},
                            {"modified", 2},
                            {"ignored", true}});
  }
  doc["links"].push_back({{"path", "/p/7"}, {"url", "later"}, {"bytes", 1}, {"modified", 2}});
  write_file(file, doc.dump());
  auto entries = links::load(file);
  // Loading neither merges the repeated path nor trims to 500; that happens on writing. For "/p/7"
  // the search must prefer the later entry over "u7".
  ASSERT_EQ(entries.size(), 501u);
  EXPECT_EQ(links::find(entries, "/p/7", 1, 2), "later");

  write_file(root / "new.png", "x");
  links::Writing writing;
  links::remember(writing, file, root / "new.png", "https://x/new");
  entries = links::load(file);
  ASSERT_EQ(entries.size(), 500u);
  // 502 entries after the new one: the two oldest go.
  EXPECT_EQ(entries.front().path, "/p/2");
  EXPECT_EQ(entries.back().url, "https://x/new");
  // Rewriting keeps just the known fields of an entry.
  EXPECT_EQ(read_file(file).find("ignored"), std::string::npos);
}

TEST(Links, AnInvalidDocumentIsNoLinks) {
  TempDir dir;
  auto file = dir / "links.json";
  // Broken JSON, a missing field, a negative size and a document of the wrong shape.
  for (auto text : {"{not json", R"({"links":[{"path":"/a","url":"u","bytes":1}]})",
                    R"({"links":[{"path":"/a","url":"u","bytes":-1,"modified":2}]})", R"([1,2])"}) {
    write_file(file, text);
    EXPECT_TRUE(links::load(file).empty()) << text;
  }
  // A valid document without the list is simply empty.
  write_file(file, R"({"other":1})");
  EXPECT_TRUE(links::load(file).empty());
}

}  // namespace
