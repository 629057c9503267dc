#include <gtest/gtest.h>

#include <cstdlib>

#include "record/audio.hpp"
#include "shell/settings_window.hpp"

namespace {

TEST(SettingsWindow, PanesAreExactIdsAndGoIntoThePageAddress) {
  EXPECT_EQ(settings::pane_of("storage"), "storage");
  EXPECT_EQ(settings::pane_of("updates"), "updates");
  EXPECT_EQ(settings::pane_of("Storage"), std::nullopt);
  EXPECT_EQ(settings::pane_of(""), std::nullopt);
  EXPECT_EQ(settings::pane_of(std::nullopt), std::nullopt);
  EXPECT_EQ(settings::page_for(std::nullopt), "settings.html");
  EXPECT_EQ(settings::page_for("shortcuts"), "settings.html?pane=shortcuts");
}

// The test environment's sound server has a null sink (whose monitor is no microphone) and a
// sine source named "mic".
TEST(AudioInputs, ListsTheSoundServersSourcesWithoutMonitors) {
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr || std::getenv("KINBOLT_TEST_PIDS") == nullptr) {
    GTEST_SKIP() << "no test sound server (run the tests under scripts/test-env)";
  }
  const auto found = audio::inputs();
  ASSERT_TRUE(found.supported);
  EXPECT_EQ(found.access, "allowed");
  bool mic = false;
  for (const auto& d : found.devices) {
    EXPECT_EQ(d.id.find(".monitor"), std::string::npos) << d.id;
    mic = mic || d.id == "mic";
  }
  EXPECT_TRUE(mic);
  EXPECT_EQ(audio::to_json(found).dump().rfind(R"({"supported":true,"devices":[)", 0), 0u);
}

TEST(AudioInputs, NoSoundServerMeansUnsupported) {
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string old = saved ? saved : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kinbolt-no-pulse", 1);
  const auto found = audio::inputs();
  if (saved) ::setenv("PULSE_SERVER", old.c_str(), 1);
  else ::unsetenv("PULSE_SERVER");
  EXPECT_FALSE(found.supported);
  EXPECT_TRUE(found.devices.empty());
  EXPECT_EQ(found.access, "unknown");
}

}  // namespace
