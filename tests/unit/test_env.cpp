// Every unit test runs with its own HOME and XDG folders, made before main, so that nothing
// touches the real ones and the log's once-decided path points into the test's folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace {
std::filesystem::path make_home() {
  char tmpl[] = "/tmp/kinbolt-unit-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  std::filesystem::path home = dir != nullptr ? dir : "/tmp/kinbolt-unit";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  return home;
}
const std::filesystem::path g_home = make_home();
}  // namespace

namespace test_support {
const std::filesystem::path& home() { return g_home; }
}  // namespace test_support
