#include "shell/welcome.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.hpp"
#include "util/folders.hpp"

namespace {

using welcome::Stored;

TEST(WelcomeFile, ReadsObjectsArraysAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<Stored> read;
  };
  const Case cases[] = {
      {R"({"done":true,"resume":false})", Stored{true, false}},
      {R"({"resume":true})", Stored{false, true}},
      {R"({})", Stored{false, false}},
      {R"({"done":true,"colour":"blue","resume":true})", Stored{true, true}},
      {R"([true,false])", Stored{true, false}},
      {R"([false,true])", Stored{false, true}},
      {R"({"done":true,"done":false})", std::nullopt},
      {R"({"done":"yes"})", std::nullopt},
      {R"({"done":null})", std::nullopt},
      {R"([true])", std::nullopt},
      {R"([true,false,true])", std::nullopt},
      {R"([1,0])", std::nullopt},
      {R"(true)", std::nullopt},
      {R"({"done":tr)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(welcome::parse(c.text), c.read) << c.text;
}

TEST(WelcomeFile, WritesTheCompactFormAndReadsItBack) {
  EXPECT_EQ(welcome::to_text(welcome::FINISHED), R"({"done":true,"resume":false})");
  EXPECT_EQ(welcome::to_text(welcome::RESUME), R"({"done":false,"resume":true})");

  auto file = welcome::path();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, *folders::config_dir() / "welcome.json");
  // A longer file before is cut to the new text, with no line feed after it.
  test_support::write_file(*file, std::string(200, ' ') + "{}");
  welcome::save(welcome::RESUME);
  EXPECT_EQ(test_support::read_file(*file), R"({"done":false,"resume":true})");
  EXPECT_EQ(welcome::load(), welcome::RESUME);
  std::filesystem::remove(*file);
  EXPECT_EQ(welcome::load(), std::nullopt);
}

TEST(WelcomeLaunch, OpensOnAFirstRunOrToResumeAndMarksAnOldUserFinished) {
  using welcome::AtLaunch;
  EXPECT_EQ(welcome::decide(std::nullopt, false), AtLaunch::Open);
  EXPECT_EQ(welcome::decide(std::nullopt, true), AtLaunch::MarkFinished);
  EXPECT_EQ(welcome::decide(Stored{true, false}, false), AtLaunch::Nothing);
  EXPECT_EQ(welcome::decide(Stored{true, true}, true), AtLaunch::Nothing);
  EXPECT_EQ(welcome::decide(Stored{false, true}, true), AtLaunch::Open);
  EXPECT_EQ(welcome::decide(Stored{false, false}, true), AtLaunch::Open);
}

TEST(WelcomeState, KeysInTheirOrder) {
  EXPECT_EQ(welcome::to_json({true, false, "CmdOrCtrl+Shift+2"}).dump(),
            R"({"allowed":true,"resumed":false,"shortcut":"CmdOrCtrl+Shift+2"})");
}

}  // namespace
