/*
 * Pins down how the settings document is read and written, to the exact text and the exact error
 * message. A table of cases is run through two readers, one for text and one for parsed JSON
 * values, which must agree except where a case says otherwise. Further tests write documents and
 * read them back, fix the file form of the defaults, and cover the writer's escapes, single values
 * given as command arguments, and the list of recent inks. A changed default, key order or message
 * wording makes them fail.
 */
#include "settings/document.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace settings {
// Readable failures: a document prints as its compact form.
void PrintTo(const Settings& s, std::ostream* out) { *out << write_compact(s).value_or("(not UTF-8)"); }
}  // namespace settings

namespace {

using settings::Settings;

// A case with a change function must be accepted, and the function turns the defaults into the
// expected result. A case with a null function must be refused with the given message.
struct Case {
  std::string name;
  std::string text;
  std::function<void(Settings&)> change;  // accepted: the defaults changed like this
  std::string message;                    // refused: the text reader's message
  // The value reader's message when it differs from the text reader's without the position.
  std::optional<std::string> value_message = std::nullopt;
  bool parsed_value_applies = true;  // false when the text is no JSON value, or repeats a key
};

// For documents that are accepted and equal the defaults. It has to be a real function, since a
// null one marks a refusal.
void unchanged(Settings&) {}

// A parsed value no longer knows where it stood in the text, so the value reader's messages have
// no position. The pattern is tied to the end, and a message without a position comes back as it
// was.
std::string without_position(const std::string& message) {
  return std::regex_replace(message, std::regex(" at line [0-9]+ column [0-9]+$"), "");
}

// The brackets start after the 6 characters of the opening part. With a depth of 200 the reader
// gives up at column 134, which is the 128th bracket, although the key is unknown and its value is
// being skipped.
std::string big_nesting(int depth) { return "{\"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}"; }

// The table is built once, on first use, and shared by reference. Columns in the messages count
// from 1 and depend on the exact text, so a changed space in a document changes its expected
// message as well.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Accepted documents.
      {"empty object", "{}", unchanged, ""},
      {"white space around", " \t\r\n{}\n ", unchanged, ""},
      {"unknown keys at every depth",
       R"({"General": {"play_sound": false}, "extra": [1, {"deep": [true, null, {"x": "y"}]}],
           "general": {"Play_Sound": false, "later": {"a": {"b": [1, 2.5, "c"]}}},
           "storage": {"provider": "s3", "account_id": "", "bucket": "", "access_key": "", "public_base_url": "",
                       "auto_upload": false, "region": {"x": []}}})",
       [](Settings& s) { s.storage.provider = settings::Provider::S3; }, ""},
      {"an unknown key twice is skipped twice", R"({"general": {"x": 1, "x": {"y": null}}})", unchanged, "", {}, false},
      {"one hotkey given", R"({"hotkeys": {"capture_text": "Alt+T"}})",
       [](Settings& s) { s.hotkeys.capture_text = "Alt+T"; }, ""},
      {"empty hotkey accepted", R"({"hotkeys": {"capture_area": ""}})",
       [](Settings& s) { s.hotkeys.capture_area = ""; }, ""},
      {"widths at their limits",
       R"({"image": {"jpeg_quality": 0, "default_stroke_width": 255},
           "general": {"capture_delay_seconds": 0, "record_countdown_seconds": 4294967295}})",
       [](Settings& s) {
         // Both ends of the 8-bit and the 32-bit range are kept as given and not pulled into a
         // narrower one. The refused cases with 256, -1 and 4294967296 lie just outside.
         s.image.jpeg_quality = 0;
         s.image.default_stroke_width = 255;
         s.general.capture_delay_seconds = 0;
         s.general.record_countdown_seconds = 4294967295u;
       },
       ""},
      {"enumerations as strings", R"({"general": {"after_recording": "bar"}, "image": {"format": "jpeg"}})",
       [](Settings& s) {
         s.general.after_recording = settings::AfterRecording::Bar;
         s.image.format = settings::ImageFormat::Jpeg;
       },
       ""},
      {"enumeration as a one-key object", R"({"general": {"after_capture": {"edit": null}}})",
       [](Settings& s) { s.general.after_capture = settings::AfterCapture::Edit; }, ""},
      {"shorter array gives defaults", R"({"updates": [false]})",
       [](Settings& s) { s.updates.check_automatically = false; }, ""},
      {"empty section array", R"({"image": []})", unchanged, ""},
      {"no remembered groups", R"({"remembered": []})", unchanged, ""},
      {"ink texts are not examined here", R"({"image": {"recent_inks": ["red", "#00ff00"]}})",
       [](Settings& s) {
         // The reader keeps "red" and the small letters as they are. Sorting out what is no colour
         // code is left to Image::inks, so a bad entry does not make the whole document
         // unreadable.
         s.image.recent_inks = {"red", "#00ff00"};
       },
       ""},
      {"array forms mixed at every level",
       R"([{}, [], {}, ["b2", "acct", "bkt", "key", "https://x.example", true],
           [["s3", "us-east-1", "b", "k", "", false]]])",
       [](Settings& s) {
         // In the array form the position alone decides the field, so the order of the members in
         // the structs is part of the format. The fourth element is the storage group and the
         // fifth the remembered list. The missing sixth leaves the updates section at its
         // defaults.
         s.storage = {settings::Provider::B2, "acct", "bkt", "key", "https://x.example", true};
         s.remembered = {{settings::Provider::S3, "us-east-1", "b", "k", "", false}};
       },
       ""},
      {"string escapes and a byte-order mark inside a string",
       "{\"general\": {\"save_folder\": \"a\\\"b\\\\c\\/d\\n\\u00e9\\ud83d\\ude00\xEF\xBB\xBF\\u0000\"}}",
       [](Settings& s) {
         // The length is given because the text ends in a zero byte, where a plain C string would
         // stop. The 18 bytes are 8 ASCII ones, 2 for the accented letter, 4 for the surrogate
         // pair joined into one character, 3 for the byte-order mark and the zero.
         s.general.save_folder = std::string("a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80\xEF\xBB\xBF\0", 18);
       },
       ""},

      // Refused documents.
      {"storage without keys", R"({"storage": {}})", nullptr, "missing field `provider` at line 1 column 14"},
      {"storage missing only auto_upload",
       R"({"storage": {"provider": "s3", "account_id": "", "bucket": "", "access_key": "", "public_base_url": ""}})",
       nullptr, "missing field `auto_upload` at line 1 column 103"},
      {"remembered group missing a key",
       R"({"remembered": [{"provider": "s3", "account_id": "", "bucket": "", "access_key": "", "auto_upload": false}]})",
       nullptr, "missing field `public_base_url` at line 1 column 106"},
      {"storage array too short", R"({"storage": ["s3", "a", "b"]})", nullptr,
       "invalid length 3, expected struct StorageConfig with 6 elements at line 1 column 28"},
      {"unknown provider", R"({"storage": {"provider": "gcs"}})", nullptr,
       "unknown variant `gcs`, expected one of `r2`, `s3`, `b2` at line 1 column 30"},
      {"u8 above its range", R"({"image":{"jpeg_quality":256}})", nullptr,
       "invalid value: integer `256`, expected u8 at line 1 column 28"},
      {"negative u8", R"({"image":{"jpeg_quality":-1}})", nullptr,
       "invalid value: integer `-1`, expected u8 at line 1 column 27"},
      {"whole number with a fraction", R"({"image":{"jpeg_quality":90.0}})", nullptr,
       "invalid type: floating point `90.0`, expected u8 at line 1 column 29"},
      {"whole number with an exponent", R"({"image":{"jpeg_quality":5e0}})", nullptr,
       "invalid type: floating point `5.0`, expected u8 at line 1 column 28"},
      {"integer beyond 64 bits", R"({"image":{"jpeg_quality":99999999999999999999}})", nullptr,
       "invalid type: floating point `1e20`, expected u8 at line 1 column 45"},
      {"u32 above its range", R"({"general": {"capture_delay_seconds": 4294967296}})", nullptr,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
      {"unknown image format", R"({"image":{"format":"gif"}})", nullptr,
       "unknown variant `gif`, expected `png` or `jpeg` at line 1 column 24"},
      {"enumeration case matters", R"({"image": {"format": "PNG"}})", nullptr,
       "unknown variant `PNG`, expected `png` or `jpeg` at line 1 column 26"},
      {"three-valued enumeration", R"({"general":{"after_capture":"Preview"}})", nullptr,
       "unknown variant `Preview`, expected one of `preview`, `edit`, `nothing` at line 1 column 37"},
      {"enumeration object with a value", R"({"image":{"format":{"png":1}}})", nullptr,
       "invalid type: integer `1`, expected null at line 1 column 27"},
      {"enumeration object without keys", R"({"general":{"after_capture":{}}})", nullptr,
       "expected value at line 1 column 30", "invalid value: map, expected map with a single key"},
      {"enumeration object with two keys", R"({"general":{"after_capture":{"edit":null,"x":null}}})", nullptr,
       "expected value at line 1 column 41", "invalid value: map, expected map with a single key"},
      {"number for an enumeration", R"({"general":{"after_capture":5}})", nullptr, "expected value at line 1 column 29",
       "invalid type: integer `5`, expected string or map"},
      {"bool for an enumeration", R"({"general": {"after_capture": true}})", nullptr,
       "expected value at line 1 column 31", "invalid type: boolean `true`, expected string or map"},
      {"null section", R"({"general":null})", nullptr,
       "invalid type: null, expected struct General at line 1 column 15"},
      {"string section", "{\"general\":\"x\\n\"}", nullptr,
       "invalid type: string \"x\\n\", expected struct General at line 1 column 16"},
      {"null document", "null", nullptr, "invalid type: null, expected struct Settings at line 1 column 4"},
      {"integer for a bool", R"({"general":{"play_sound":1}})", nullptr,
       "invalid type: integer `1`, expected a boolean at line 1 column 26"},
      {"string for a bool", R"({"general": {"play_sound": "true"}})", nullptr,
       "invalid type: string \"true\", expected a boolean at line 1 column 33"},
      {"string for a list", R"({"image":{"recent_inks":"x"}})", nullptr,
       "invalid type: string \"x\", expected a sequence at line 1 column 27"},
      {"number in a list of strings", R"({"image": {"recent_inks": [1]}})", nullptr,
       "invalid type: integer `1`, expected a string at line 1 column 28"},
      {"object for a list", R"({"remembered": {}})", nullptr,
       "invalid type: map, expected a sequence at line 1 column 16"},
      {"duplicate key",
       R"({"general":{"play_sound":true,"play_sound":false}})",
       nullptr,
       "duplicate field `play_sound` at line 1 column 42",
       {},
       false},
      {"section array too long", R"({"updates":[true,true,true]})", nullptr, "trailing characters at line 1 column 23",
       "invalid length 3, expected fewer elements in array"},
      {"document array too long", R"([{}, {}, {}, ["r2", "", "", "", "", false], [], {}, 1])", nullptr,
       "trailing characters at line 1 column 53", "invalid length 7, expected fewer elements in array"},
      {"keys visited in text order, or in byte order", R"({"image": {"search_words": 1, "format": "gif"}})", nullptr,
       "invalid type: integer `1`, expected a boolean at line 1 column 28",
       "unknown variant `gif`, expected `png` or `jpeg`"},
      // Columns count characters: "Ü" is one column.
      {"position after non-ASCII text on a later line",
       "{\n  \"general\": {\"save_folder\": \"Bilder/\xC3\x9C"
       "bersicht\", \"play_sound\": 1}\n}",
       nullptr, "invalid type: integer `1`, expected a boolean at line 2 column 64"},

      // Refused texts (no JSON value to compare with).
      {"empty text", "", nullptr, "EOF while parsing a value at line 1 column 0", {}, false},
      {"white space only", "   ", nullptr, "EOF while parsing a value at line 1 column 3", {}, false},
      {"text after the document", "{} x", nullptr, "trailing characters at line 1 column 4", {}, false},
      {"byte-order mark after the document",
       "{}\xEF\xBB\xBF",
       nullptr,
       "trailing characters at line 1 column 3",
       {},
       false},
      {"byte-order mark is no white space", "\xEF\xBB\xBF{}", nullptr, "expected value at line 1 column 1", {}, false},
      {"unterminated string",
       R"({"general": {"save_folder": "a)",
       nullptr,
       "EOF while parsing a string at line 1 column 30",
       {},
       false},
      {"missing colon", R"({"general" {}})", nullptr, "expected `:` at line 1 column 12", {}, false},
      {"trailing comma", R"({"x": 1,})", nullptr, "trailing comma at line 1 column 9", {}, false},
      {"bad literal", R"({"general": {"play_sound": tru}})", nullptr, "expected ident at line 1 column 31", {}, false},
      {"control character in a string",
       "{\"general\": {\"save_folder\": \"a\tb\"}}",
       nullptr,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 31",
       {},
       false},
      // Found by fuzzing: bytes that are not UTF-8 were quoted back in the refusal, or read into
      // settings that could not be written again.
      {"bytes that are not UTF-8 in a quoted text",
       "\"p{\x97\x86"
       "elate\": null}",
       nullptr,
       "the text is not valid UTF-8",
       {},
       false},
      {"bytes that are not UTF-8 in a value",
       "{\"image\": {\"filename_template\": \"Kinbolt {ti\xFB"
       "e}\"}}",
       nullptr,
       "the text is not valid UTF-8",
       {},
       false},
      {"nesting too deep in a skipped value",
       big_nesting(200),
       nullptr,
       "recursion limit exceeded at line 1 column 134",
       {},
       false},
  };
  return all;
}

// Runs each case through the text reader and, where it applies, through the value reader too, so
// that the two cannot drift apart.
TEST(SettingsDocument, ReadsDocumentsToExactResultsOrMessages) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto from_text = settings::read_text(c.text);
    std::optional<nlohmann::json> parsed;
    // The parser throws on text that is not JSON, and its objects hold a key once, so a repeated
    // key would be lost before the value reader could see it. Such cases turn this step off.
    if (c.parsed_value_applies) parsed = nlohmann::json::parse(c.text);
    if (c.change) {
      // Starts from the defaults, so a field that the reader touches without being told to also
      // fails the comparison.
      Settings expected;
      c.change(expected);
      ASSERT_TRUE(from_text.has_value()) << from_text.error();
      EXPECT_EQ(*from_text, expected);
      if (parsed) {
        auto from_value = settings::read_value(*parsed);
        ASSERT_TRUE(from_value.has_value()) << from_value.error();
        EXPECT_EQ(*from_value, expected);
      }
    } else {
      ASSERT_FALSE(from_text.has_value());
      EXPECT_EQ(from_text.error(), c.message);
      if (parsed) {
        auto from_value = settings::read_value(*parsed);
        ASSERT_FALSE(from_value.has_value());
        // By default nlohmann::json keeps object keys sorted. For {"search_words": 1, "format":
        // "gif"} the text reader meets search_words first and the value reader format first, so
        // they report different faults. Such cases carry a value_message, and the others are
        // compared without the position.
        EXPECT_EQ(from_value.error(), c.value_message.value_or(without_position(c.message)));
      }
    }
  }
}

// Gives each field a value other than its default. If the writer left one out, reading back would
// bring the default or an error, and the comparison would fail. The braces fill the members by
// position, so a new member in the middle of a struct shifts the values behind it.
Settings everything_changed() {
  Settings s;
  // The folder text mixes characters that JSON must escape, such as quotes, backslashes and
  // control bytes, with ones that can stand as they are, such as the slash, the byte 7F and
  // multi-byte characters.
  s.general = {settings::AfterCapture::Nothing,
               "~/Captures \"quoted\" \\ /slash/ \xC3\xA9\xE2\x80\x94 \t\n\r\b\f\x01\x1f\x7f",
               true,
               false,
               true,
               false,
               false,
               4294967295u,
               true,
               "alsa_input.usb-Mic",
               true,
               settings::AfterRecording::Nothing,
               10,
               true,
               true,
               true};
  s.image = {settings::ImageFormat::Jpeg,     0,    "",   true, 255, settings::CoverStyle::Pixelate,
             {"#ABCDEF", "not a colour", ""}, true, false};
  // These texts need not be usable shortcuts. An empty one, a single letter and an emoji must all
  // survive, as the document does not judge them.
  s.hotkeys = {"Alt+1", "", "Super+F12", "CmdOrCtrl+Alt+Shift+Space", "x", "\xF0\x9F\x98\x80"};
  s.storage = {settings::Provider::S3, " us-east-1 ", "bucket", "AKIA", "https://cdn.example/a?b", true};
  s.remembered = {{settings::Provider::R2, "acc", "b", "k", "", false}, {settings::Provider::B2, "", "", "", "", true}};
  s.updates = {false, true};
  return s;
}

// Uses two documents, the plain defaults and one with changes throughout, and takes each through
// both written forms.
TEST(SettingsDocument, WritingAndReadingBackAreExactInverses) {
  for (const Settings& doc : {Settings{}, everything_changed()}) {
    auto file = settings::write_file_text(doc);
    ASSERT_TRUE(file.has_value());
    auto back = settings::read_text(*file);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, doc);
    // Writing what was just read must give the same bytes again, so loading and saving does not
    // alter the file.
    EXPECT_EQ(settings::write_file_text(*back), file);

    auto compact = settings::write_compact(doc);
    ASSERT_TRUE(compact.has_value());
    // A result that holds an error is not equal to any document, so these comparisons also fail
    // when reading fails.
    EXPECT_EQ(settings::read_text(*compact), doc);
    // The compact form must also be plain JSON that another parser accepts, and lead to the same
    // settings through the value reader.
    EXPECT_EQ(settings::read_value(nlohmann::json::parse(*compact)), doc);
  }
}

TEST(SettingsDocument, FileFormOfTheDefaults) {
  // The comparison covers the order of the keys, the indent of two spaces, empty lists on one line
  // and the missing line break at the end. A new setting or a changed default has to be entered
  // here too.
  const std::string expected = R"({
  "general": {
    "after_capture": "preview",
    "save_folder": "",
    "launch_at_login": false,
    "play_sound": true,
    "show_cursor": false,
    "record_cursor": true,
    "record_system_audio": true,
    "capture_delay_seconds": 5,
    "record_microphone": false,
    "microphone_device": "",
    "reduce_microphone_noise": false,
    "after_recording": "player",
    "record_countdown_seconds": 3,
    "record_clicks": false,
    "upload_recordings": false,
    "help_improve": false
  },
  "image": {
    "format": "png",
    "jpeg_quality": 90,
    "filename_template": "Kinbolt {date} {time}",
    "retina_downscale": false,
    "default_stroke_width": 6,
    "cover_style": "redact",
    "recent_inks": [],
    "private_on_open": false,
    "search_words": true
  },
  "hotkeys": {
    "capture_area": "CmdOrCtrl+Shift+2",
    "record_area": "CmdOrCtrl+Shift+1",
    "capture_fullscreen": "CmdOrCtrl+Shift+7",
    "capture_delayed": "CmdOrCtrl+Shift+8",
    "capture_previous": "CmdOrCtrl+Shift+9",
    "capture_text": "CmdOrCtrl+Shift+0"
  },
  "storage": {
    "provider": "r2",
    "account_id": "",
    "bucket": "",
    "access_key": "",
    "public_base_url": "",
    "auto_upload": false
  },
  "remembered": [],
  "updates": {
    "check_automatically": true,
    "install_automatically": false
  }
})";
  EXPECT_EQ(settings::write_file_text(Settings{}), expected);
}

TEST(SettingsDocument, WriterEscapesOnlyWhatJsonNeeds) {
  Settings s;
  // A quote, a backslash and a slash come first, then the control characters with a short escape,
  // then two without one, and last the byte 7F and an accented letter.
  s.general.save_folder = "\"\\/\n\r\t\b\f\x01\x1f\x7f\xC3\xA9";
  s.remembered = {{settings::Provider::B2, "eu", "b", "k", "", true}};
  auto text = settings::write_file_text(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"("save_folder": "\"\\/\n\r\t\b\f\u0001\u001f)"
                       "\x7f\xC3\xA9\","),
            std::string::npos);
  // A list with content is spread over lines, and each level adds two spaces.
  EXPECT_NE(text->find("  \"remembered\": [\n    {\n      \"provider\": \"b2\",\n"), std::string::npos);

  auto compact = settings::write_compact(s);
  ASSERT_TRUE(compact.has_value());
  // The compact form has no spaces or line breaks between its parts.
  EXPECT_TRUE(compact->starts_with(R"({"general":{"after_capture":"preview","save_folder":")"));
  // Also shows that the updates section follows the remembered groups, as in the file form.
  EXPECT_NE(compact->find(R"("remembered":[{"provider":"b2","account_id":"eu","bucket":"b","access_key":"k",)"
                          R"("public_base_url":"","auto_upload":true}],"updates":{)"),
            std::string::npos);
}

// The text reader refuses bytes that are not UTF-8, so a file written with them could not be
// loaded again. Writing has to fail first.
TEST(SettingsDocument, WriterRefusesTextThatIsNotUtf8) {
  Settings s;
  s.hotkeys.capture_text = "\xFF";
  EXPECT_FALSE(settings::write_file_text(s).has_value());
}

// Reads one enumeration value or one storage group by itself, under the same rules as inside a
// whole document.
TEST(SettingsDocument, SingleValuesForCommandArguments) {
  // The plain string turns into a JSON string value on the way in.
  EXPECT_EQ(settings::read_cover_style("blur"), settings::CoverStyle::Blur);
  // The form with one key and a null value is accepted here as well.
  EXPECT_EQ(settings::read_cover_style(nlohmann::json::parse(R"({"pixelate": null})")), settings::CoverStyle::Pixelate);
  EXPECT_EQ(settings::read_cover_style("Blur").error(),
            "unknown variant `Blur`, expected one of `blur`, `pixelate`, `redact`");
  EXPECT_EQ(settings::read_provider("b2"), settings::Provider::B2);
  // A null pointer becomes JSON null, which is neither a string nor a map.
  EXPECT_EQ(settings::read_provider(nullptr).error(), "invalid type: null, expected string or map");
  // The unknown key "secret" is skipped without an error, and the spaces around "eu" stay, as
  // reading does not trim.
  auto group = settings::read_storage_config(
      nlohmann::json::parse(R"({"provider": "s3", "account_id": " eu ", "bucket": "b", "access_key": "k",
                                "public_base_url": "", "auto_upload": true, "secret": "ignored"})"));
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(*group, (settings::StorageConfig{settings::Provider::S3, " eu ", "b", "k", "", true}));
  // Five keys are missing, and the message names the first of them in the order of the fields.
  EXPECT_EQ(settings::read_storage_config(nlohmann::json::parse(R"({"provider": "s3"})")).error(),
            "missing field `account_id`");
}

TEST(SettingsInks, CodesAndTheRecentList) {
  EXPECT_EQ(settings::ink_code("#a1b2c3"), "#A1B2C3");
  // A code is "#" and exactly six hex digits. The list has one entry for each way to miss that: no
  // "#", too few digits, a space at the end, letters beyond F, the short form, a colour name and
  // an empty text.
  for (const char* bad : {"a1b2c3", "#a1b2c", "#a1b2c3 ", "#GGGGGG", "#abc", "red", ""}) {
    EXPECT_EQ(settings::ink_code(bad), std::nullopt) << bad;
  }

  settings::Image image;
  // The last entry is the first one again in small letters. Codes are compared in capitals, so it
  // counts as a repeat and drops out, and so does the text that is no code.
  image.recent_inks = {"#FF0000", "#00FF00", "nonsense", "#ff0000"};
  EXPECT_EQ(image.inks(), (std::vector<std::string>{"#FF0000", "#00FF00"}));
  EXPECT_TRUE(image.note_ink("#00ff00"));
  // Noting an ink already in the list moves it to the front instead of adding it twice. The stored
  // list is cleaned by the same step: the invalid text and the repeat are gone.
  EXPECT_EQ(image.recent_inks, (std::vector<std::string>{"#00FF00", "#FF0000"}));

  // The list holds at most six inks. With six present, a new one goes to the front and the oldest,
  // #000006, falls off the end.
  image.recent_inks = {"#000001", "#000002", "#000003", "#000004", "#000005", "#000006"};
  EXPECT_TRUE(image.note_ink("#abcdef"));
  EXPECT_EQ(image.recent_inks,
            (std::vector<std::string>{"#ABCDEF", "#000001", "#000002", "#000003", "#000004", "#000005"}));

  // A text that is no code is refused with false, and the list keeps its six entries.
  EXPECT_FALSE(image.note_ink("blue"));
  EXPECT_EQ(image.recent_inks.size(), 6u);
}

}  // namespace
