// The EGL driver that draws nothing, loaded by the vendor-neutral EGL library as the web process
// loads it (in a process of its own: the library reads its driver list once per process).
#include "platform/egl_none/egl_none.hpp"

#include <gtest/gtest.h>

#include "platform/modules.hpp"
#include "test_support.hpp"

namespace {

TEST(EglNone, TheLibraryTakesItAndItsDisplayOpensWithNothingToDrawWith) {
  auto folder = platform::modules::folder(platform::egl_none::FOLDER);
  ASSERT_TRUE(folder.has_value()) << folder.error();
  auto run = test_support::run_program(
      {test_support::probe("egl_probe").string(), (*folder / platform::egl_none::DRIVER_FILE).string()}, {});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // Without a display the web process aborts; with a configuration it would try to draw with it.
  EXPECT_EQ(run.out,
            "client extensions: surfaceless\n"
            "display: yes\n"
            "initialize: 1.5\n"
            "vendor: Kinbolt (no rendering)\n"
            "configs: 0\n"
            "context: none 0x3009\n"
            "release: ok\n");
}

}  // namespace
