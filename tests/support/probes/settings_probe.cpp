// Changes the settings file through the store, in a process of its own, so that a test can
// kill it in the middle of a save (with KINBOLT_TEST_SETTINGS_HOLD_AFTER_TEMP set):
//   settings_probe sound-off    turns the shutter sound off; prints "written", "unchanged" or
//                               "error:{text}"
#include <iostream>
#include <string>

#include "settings/store.hpp"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "sound-off") return 2;
  auto done = settings::modify([](settings::Settings& s) -> std::expected<settings::Outcome, std::string> {
    s.general.play_sound = false;
    return settings::Outcome::Write;
  });
  if (!done) {
    std::cout << "error:" << done.error() << std::endl;
    return 1;
  }
  std::cout << (*done ? "written" : "unchanged") << std::endl;
  return 0;
}
