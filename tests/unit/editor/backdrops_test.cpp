/*
 * Drives the backdrop store through real temporary folders: entries go from JSON through from_json
 * (shape) and checked (values) into save_to, and come back through load_from. Pictures live beside
 * the list as files named by id, so the two halves share state: put_picture and save_to both
 * delete picture files the list does not name. That makes call order matter in these tests, since
 * a picture has to be saved in the list before the next put. Refusals are compared by their exact
 * text, and failed saves by the bytes left on disk.
 */
#include "editor/backdrops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The part after the comma is 10 characters, not a multiple of four. The check on small copies
// looks at the prefix, the alphabet, the padding and the total length, so this passes.
const std::string THUMB = "data:image/jpeg;base64,/9j/4AAQ==";
// The space after \xE0 ends the hex escape. Without it the "a" would be read as another hex digit.
const std::string JPEG = "\xFF\xD8\xFF\xE0 a picture";

json color(const std::string& c) { return {{"kind", "color"}, {"color", c}}; }
json gradient(const std::string& from, const std::string& to, int dir) {
  return {{"kind", "gradient"}, {"from", from}, {"to", to}, {"dir", dir}};
}
json picture(const std::string& id, const std::string& name = "Beach", const std::string& thumb = THUMB) {
  return {{"kind", "picture"}, {"picture", id}, {"name", name}, {"thumb", thumb}};
}

// Stores a picture and returns its id. EXPECT is used because ASSERT macros need a function
// returning void; after a failure the test goes on with an empty id.
std::string put(const fs::path& config, const std::string& bytes = JPEG) {
  auto id = backdrops::put_picture(config, bytes);
  EXPECT_TRUE(id) << id.error();
  return id.value_or("");
}

// Lists every name in the folder, not just pictures, so stray files show up too. The error code
// turns a missing folder into an empty list instead of an exception, and sorting is needed because
// directory order is unspecified.
std::vector<std::string> pictures_in(const fs::path& config) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(config / "backdrops", ec)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Going through text and back gives plain JSON values that compare by content, whatever order the
// answer wrote its keys in.
json answer(const std::vector<backdrops::Saved>& list) { return json::parse(backdrops::to_answer_json(list).dump()); }

}  // namespace

// Colours need "#" and six hex digits and come out in upper case. The direction is judged before
// the colours: "red" to "blue" with direction 4 reports the direction, while direction 0 with
// "blue" reports the colour. Names lose control characters and outer spaces, fall back to
// "Picture" when nothing is left, and are cut from 300 to 255 letters. A small copy may be 65,536
// characters long including its 23-character prefix, with at most two "=" at the end.
TEST(Backdrops, EntriesAreCheckedAndNormalised) {
  struct Case {
    json entry;
    std::string want;  // the normalised entry's answer, or the refusal
  } cases[] = {
      {color("#1e90ff"), R"({"color":"#1E90FF","kind":"color"})"},
      {color("#1E90F"), "that is not a colour"},
      {color("1E90FF"), "that is not a colour"},
      {color("#1e90fg"), "that is not a colour"},
      {color("#fff"), "that is not a colour"},
      {gradient("#0e7490", "#4338ca", 3), R"({"dir":3,"from":"#0E7490","kind":"gradient","to":"#4338CA"})"},
      {gradient("red", "blue", 4), "that is not a direction"},
      {gradient("#000000", "blue", 0), "that is not a colour"},
      {picture("0123456789abcdef0123456789ABCDEF"), "that is not a picture Kinbolt keeps"},
      {picture("0123456789abcdef0123456789abcde"), "that is not a picture Kinbolt keeps"},
      {picture(std::string(32, 'a'), "\a  "), "Picture"},
      {picture(std::string(32, 'a'), "  Sea\x7f\tside \xC2\x85 "), "Seaside"},
      {picture(std::string(32, 'a'), std::string(300, 'x')), std::string(255, 'x')},
      {picture(std::string(32, 'a'), "Ünïcode — ok"), "Ünïcode — ok"},
      {picture(std::string(32, 'a'), "x", "data:image/jpeg;base64,===="), "the picture's small copy is not a JPEG"},
      {picture(std::string(32, 'a'), "x", "data:image/jpeg;base64,abc==="), "the picture's small copy is not a JPEG"},
      {picture(std::string(32, 'a'), "x", "data:image/jpeg;base64,"), "the picture's small copy is not a JPEG"},
      {picture(std::string(32, 'a'), "x", "data:image/png;base64,abc"), "the picture's small copy is not a JPEG"},
      {picture(std::string(32, 'a'), "x", "data:image/jpeg;base64,ab c"), "the picture's small copy is not a JPEG"},
      {picture(std::string(32, 'a'), "x", "data:image/jpeg;base64,abc=="), "x"},
      {picture(std::string(32, 'a'), "x", "data:image/jpeg;base64," + std::string(65'536 - 23, 'A')), "x"},
      {picture(std::string(32, 'a'), "x", "data:image/jpeg;base64," + std::string(65'537 - 23, 'A')),
       "the picture's small copy is not a JPEG"},
  };
  for (const auto& c : cases) {
    auto entry = backdrops::from_json(c.entry);
    // Parsing has to succeed even for the refused rows: from_json judges shape and types, and the
    // bad values are left for checked to find.
    ASSERT_TRUE(entry) << c.entry.dump() << ": " << entry.error();
    auto ok = backdrops::checked(*entry);
    std::string got;
    if (!ok) {
      got = ok.error();
    } else if (auto* p = std::get_if<backdrops::Picture>(&*ok)) {
      got = p->name;
      // The small copy passes through unchanged; the name is the part that gets normalised.
      EXPECT_EQ(p->thumb, c.entry["thumb"]);
    } else {
      got = backdrops::to_file_json(*ok).dump();
    }
    // The entry is cut to 120 characters in the message because some rows carry a 64 KiB small
    // copy.
    EXPECT_EQ(got, c.want) << c.entry.dump().substr(0, 120);
  }
}

// The array form is positional, kind first and then the fields in order, and its length must
// match: a colour with no value or with two is refused. Objects may carry unknown keys. Directions
// -1, 256 and 1.5 already fail here, whereas 4 parses and is refused later by checked.
TEST(Backdrops, EntriesReadFromObjectsOrArraysAndRefuseBadShapes) {
  auto from_array = backdrops::from_json(json::parse(R"(["gradient","#000000","#FFFFFF",1])"));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(std::get<backdrops::Gradient>(*from_array), (backdrops::Gradient{"#000000", "#FFFFFF", 1}));
  auto extra_key = backdrops::from_json(json::parse(R"({"kind":"color","color":"#000000","note":1})"));
  EXPECT_TRUE(extra_key);
  for (const char* bad :
       {R"({"color":"#000000"})", R"({"kind":"pattern"})", R"({"kind":"color"})", R"({"kind":"color","color":5})",
        R"({"kind":"gradient","from":"#000000","to":"#000000","dir":-1})",
        R"({"kind":"gradient","from":"#000000","to":"#000000","dir":256})",
        R"({"kind":"gradient","from":"#000000","to":"#000000","dir":1.5})", R"(["color"])",
        R"(["color","#000000","#000000"])", R"("color")"}) {
    auto entry = backdrops::from_json(json::parse(bad));
    EXPECT_FALSE(entry) << bad;
    if (!entry) {
      // The wording is left open here; callers just need some text to show.
      EXPECT_FALSE(entry.error().empty()) << bad;
    }
  }
}

TEST(Backdrops, SavedListIsWrittenCompactWithSortedKeysAndAnsweredKindFirst) {
  TempDir dir;
  // This folder does not exist yet, so put_picture has to create it along with the pictures folder
  // inside.
  const auto config = dir / "config";
  auto id = put(config);
  auto saved =
      backdrops::save_to(config, {color("#1e90ff"), gradient("#000000", "#ffffff", 2), picture(id, " Beach ")});
  ASSERT_TRUE(saved) << saved.error();
  // The file form sorts its keys, so "color" comes before "kind". The name has lost its outer
  // spaces and the colours are in upper case, which shows that the checked entries are written,
  // not the input.
  EXPECT_EQ(
      read_file(config / "backdrops.json"),
      R"({"backdrops":[{"color":"#1E90FF","kind":"color"},{"dir":2,"from":"#000000","kind":"gradient","to":"#FFFFFF"},)"
      R"({"kind":"picture","name":"Beach","picture":")" +
          id + R"(","thumb":")" + THUMB + R"("}]})");
  // The answer form keeps kind first and then the fields in their own order, so the two forms
  // cannot be swapped for one another in a text comparison.
  EXPECT_EQ(backdrops::to_answer_json(*saved).dump(),
            R"([{"kind":"color","color":"#1E90FF"},{"kind":"gradient","from":"#000000","to":"#FFFFFF","dir":2},)"
            R"({"kind":"picture","picture":")" +
                id + R"(","name":"Beach","thumb":")" + THUMB + R"("}])");
  // What save_to returns must equal what a fresh load finds, or a caller would show a different
  // list after a restart.
  EXPECT_EQ(answer(backdrops::load_from(config)), answer(*saved));
}

// None of the failing lists names the stored picture. If clean-up ran before the whole list was
// accepted, that picture would be gone, so validation has to finish before anything on disk
// changes.
TEST(Backdrops, FailedSaveChangesNothing) {
  TempDir dir;
  const auto config = dir.path();
  auto id = put(config);
  ASSERT_TRUE(backdrops::save_to(config, {color("#111111"), picture(id)}));
  const auto before = read_file(config / "backdrops.json");
  // Seven entries are one over the limit. The second row has a good entry before the bad one, to
  // catch a save that writes as it goes, and the last shows a parsing error passed on unchanged.
  struct Case {
    std::vector<json> items;
    std::string error;
  } cases[] = {
      {std::vector<json>(7, color("#000000")), "Yours holds 6 backdrops"},
      {{color("#000000"), color("#00000")}, "that is not a colour"},
      {{picture(std::string(32, 'b'))}, "that picture is not kept here any more"},
      {{json::parse(R"({"kind":"color"})")}, "missing field `color`"},
  };
  for (const auto& c : cases) {
    auto saved = backdrops::save_to(config, c.items);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(read_file(config / "backdrops.json"), before);
    EXPECT_EQ(pictures_in(config), std::vector<std::string>{id + ".jpg"});
  }
}

TEST(Backdrops, SavingWithoutAPictureDeletesItsFileAndOnlyThat) {
  TempDir dir;
  const auto config = dir.path();
  auto a = put(config);
  // The first picture must be in the saved list before the second put, which would otherwise sweep
  // it away.
  ASSERT_TRUE(backdrops::save_to(config, {picture(a)}));
  auto b = put(config);
  ASSERT_TRUE(backdrops::save_to(config, {picture(a), picture(b)}));
  // Neither name is a picture id: one is plain text, the other has 32 upper-case letters where ids
  // use lower-case hex. Clean-up must leave both.
  write_file(config / "backdrops" / "notes.txt", "left alone");
  write_file(config / "backdrops" / (std::string(32, 'C') + ".jpg"), "not an id");
  ASSERT_TRUE(backdrops::save_to(config, {picture(b)}));
  auto want = std::vector<std::string>{std::string(32, 'C') + ".jpg", b + ".jpg", "notes.txt"};
  // Ids vary from run to run: one starting with a digit sorts before "C" and one starting with a
  // letter after it, so the expected order has to be computed.
  std::ranges::sort(want);
  EXPECT_EQ(pictures_in(config), want);

  // An empty save writes an empty list instead of removing the file, and deletes the last stored
  // picture.
  ASSERT_TRUE(backdrops::save_to(config, {}));
  EXPECT_EQ(read_file(config / "backdrops.json"), R"({"backdrops":[]})");
  EXPECT_EQ(pictures_in(config), (std::vector<std::string>{std::string(32, 'C') + ".jpg", "notes.txt"}));
}

// Keeping needs the three bytes FF D8 FF and at most 16 MiB. The largest accepted row is 3 +
// (16,777,216 - 3) bytes, exactly the limit, and the next is one byte over. Three bytes alone are
// enough, so the picture is not decoded.
TEST(Backdrops, PicturesAreKeptByTheirFirstBytesAndSize) {
  TempDir dir;
  const auto config = dir.path();
  struct Case {
    std::string bytes;
    std::string error;  // empty: kept
  } cases[] = {
      {"\xFF\xD8", "that is not a picture Kinbolt can keep"},
      {"", "that is not a picture Kinbolt can keep"},
      {"\x89PNG\r\n\x1a\n", "that is not a picture Kinbolt can keep"},
      {"\xFF\xD8\xFF", ""},
      {"\xFF\xD8\xFF" + std::string((16u << 20) - 3, 'x'), ""},
      {"\xFF\xD8\xFF" + std::string((16u << 20) - 2, 'x'), "that picture is too large to keep"},
  };
  for (const auto& c : cases) {
    auto id = backdrops::put_picture(config, c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(id) << id.error();
      EXPECT_TRUE(backdrops::picture_id(*id)) << *id;
      // Read back within the same turn of the loop: the id is in no list, so the next put deletes
      // it.
      auto back = backdrops::get_picture(config, *id);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, c.bytes);
    } else {
      // The size is printed, not the bytes, since one refused row is over 16 MiB.
      ASSERT_FALSE(id) << c.bytes.size();
      EXPECT_EQ(id.error(), c.error);
    }
  }
}

TEST(Backdrops, AnUnsavedPictureIsDeletedByTheNextPut) {
  TempDir dir;
  const auto config = dir.path();
  auto first = put(config);
  auto second = put(config);
  // Both puts store the same bytes, so ids do not depend on content alone.
  EXPECT_NE(first, second);
  EXPECT_EQ(pictures_in(config), std::vector<std::string>{second + ".jpg"});
  EXPECT_EQ(backdrops::get_picture(config, first).error(), "that picture is not kept here any more");
}

TEST(Backdrops, PictureReadsRefuseOtherIdsLinksAndWhatIsNotAFile) {
  TempDir dir;
  const auto config = dir / "config";
  // This put comes first because it creates the pictures folder that the hand-made entries below
  // need.
  auto id = put(config);
  write_file(dir / "outside.jpg", JPEG);
  // All three are well-formed ids, so they pass the id check and are refused for what lies at
  // their path.
  const std::string link(32, 'd'), fifo(32, 'e'), folder(32, 'f');
  fs::create_symlink(dir / "outside.jpg", backdrops::picture_file(config, link));
  // Opening a pipe for reading normally waits for a writer, so a careless read here would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo(backdrops::picture_file(config, fifo).c_str(), 0600), 0);
  fs::create_directory(backdrops::picture_file(config, folder));
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {std::string(id.size(), 'A'), "that is not a picture Kinbolt keeps"},
      {"../outside", "that is not a picture Kinbolt keeps"},
      {std::string(32, '0'), "that picture is not kept here any more"},
      {link, "that picture is not kept here any more"},
      {fifo, "that picture is not kept here any more"},
      {folder, "that picture is not kept here any more"},
  };
  // A malformed id and a well-formed id without a regular file behind it get different texts.
  for (const auto& c : cases) {
    auto got = backdrops::get_picture(config, c.id);
    ASSERT_FALSE(got) << c.id;
    EXPECT_EQ(got.error(), c.error) << c.id;
  }
  // On a file system that ignores case this name would reach the stored file, so the refusal has
  // to come from the id check.
  std::string upper = id;
  std::ranges::transform(upper, upper.begin(), ::toupper);
  EXPECT_EQ(backdrops::get_picture(config, upper).error(), "that is not a picture Kinbolt keeps");

  // Growing the file keeps its first bytes, leaving size as the reason for refusal. Reading has
  // its own limit and text, because a file can change after it was put.
  fs::resize_file(backdrops::picture_file(config, id), (16u << 20) + 1);
  EXPECT_EQ(backdrops::get_picture(config, id).error(), "that picture is too large to open");
}

TEST(Backdrops, ReadingTheListDropsBadEntriesAndKeepsSix) {
  TempDir dir;
  const auto config = dir.path();
  auto kept = put(config);
  // Written by hand, so that put_picture's sweep does not see the other pictures.
  const std::string linked(32, '1'), gone(32, '2');
  write_file(dir / "elsewhere.jpg", JPEG);
  fs::create_symlink(dir / "elsewhere.jpg", backdrops::picture_file(config, linked));
  // Six of these must survive: #000001, the kept picture, #00000A and the first three colours
  // added below. The number, the missing picture, the linked picture, "blue", and the entry with a
  // repeated key are dropped without using up places.
  json list = json::array({color("#000001"), 7, picture(gone), picture(linked), color("blue"), "TWICE", picture(kept),
                           json::parse(R"(["color","#00000a"])")});
  for (int i = 4; i <= 9; ++i) list.push_back(color("#00000" + std::to_string(i)));
  // An entry holding a key twice is written as text: a JSON value cannot hold it.
  auto text = json{{"backdrops", list}, {"version", 3}}.dump();
  // Seven is the length of "TWICE" with its quotes, so the whole JSON string is replaced by an
  // object.
  text.replace(text.find(R"("TWICE")"), 7, R"({"kind":"color","color":"#000002","color":"#000003"})");
  write_file(config / "backdrops.json", text);
  auto got = backdrops::load_from(config);
  std::vector<std::string> seen;
  for (const auto& s : got) {
    if (auto* c = std::get_if<backdrops::Color>(&s)) seen.push_back(c->color);
    if (auto* p = std::get_if<backdrops::Picture>(&s)) seen.push_back(p->picture);
  }
  // #000007 to #000009 are valid but come after the sixth good entry. Order in the file is kept.
  EXPECT_EQ(seen, (std::vector<std::string>{"#000001", kept, "#00000A", "#000004", "#000005", "#000006"}));
  // Bad entries do not make the list unreadable, so the file stays where it is.
  EXPECT_TRUE(fs::exists(config / "backdrops.json"));
}

// A document that cannot be read as a whole is moved to the ".unreadable" name, replacing an older
// one there. A missing key or an empty array is just an empty list. The document also has an array
// form, whose first element is the list, so the last row yields one colour.
TEST(Backdrops, AnUnreadableListIsSetAsideAndAnEmptyOneStays) {
  struct Case {
    std::string text;
    bool aside;
  } cases[] = {
      {R"({"backdrops":[{"kind":"color","col)", true},
      {R"({"backdrops":[]} x)", true},
      {R"({"backdrops":{}})", true},
      {R"({"backdrops":[],"backdrops":[]})", true},
      {"{\"backdrops\":[{\"kind\":\"picture\",\"name\":\"\xff\"}]}", true},  // not UTF-8
      {"{}", false},
      {"[]", false},
      {R"([[{"kind":"color","color":"#000000"}]])", false},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps a file set aside by one from being seen by the next.
    TempDir dir;
    const auto config = dir.path();
    write_file(config / "backdrops.json.unreadable", "older");
    write_file(config / "backdrops.json", c.text);
    auto list = backdrops::load_from(config);
    EXPECT_EQ(list.size(), c.text.starts_with("[[") ? 1u : 0u) << c.text;
    EXPECT_EQ(fs::exists(config / "backdrops.json"), !c.aside) << c.text;
    EXPECT_EQ(read_file(config / "backdrops.json.unreadable"), c.aside ? c.text : "older") << c.text;
  }
  TempDir missing;
  EXPECT_TRUE(backdrops::load_from(missing / "none").empty());
}
