#include "lib/run.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "diag/diag.hpp"
#include "lib/app_context.hpp"
#include "lib/setup.hpp"
#include "platform/global_shortcuts.hpp"
#include "player/player.hpp"
#include "shell/hotkeys.hpp"
#include "shell/quit.hpp"
#include "shell/tray.hpp"
#include "util/main_thread.hpp"
#include "util/pools.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"
#include "video/working.hpp"
#include "webshell/app.hpp"

namespace run {

namespace {
constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr int LARGE_BLOCK_BYTES = 1024 * 1024;
}  // namespace

int run() {
  // Blocks of a megabyte and more (frozen frames, pictures, encoded files) get mappings of their
  // own and go back to the system when freed. Left to itself, glibc raises this threshold to the
  // largest block freed so far; later frames then come from the heaps of the threads that made
  // them, where freed space stays with the process: it grew by about a megabyte a capture.
  mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
  threads::name_main_thread();
  diag::watch_for_panics();
  main_thread::mark_current();
  // The tray's picture is drawn while the toolkit starts.
  tray::draw_ahead();

  // The platform services. Global shortcuts: one handler for every press, nothing grabbed yet.
  static auto shortcuts = platform::make_global_shortcuts([](const hotkeys::Shortcut& s, hotkeys::PressState press) {
    hotkeys::on_global_shortcut(hotkeys::state(), s, press);
  });
  hotkeys::install(*shortcuts);

  // Shared state, created empty.
  registry::manage<quit::SettingsDirty>();
  registry::manage<video::Working>();
  player::install();
  quit::update_neighbours([](quit::Neighbours& n) {
    n.working_jobs = [] { return video::working().count(); };
    n.cancel_working = [](std::chrono::milliseconds limit) { video::working().cancel_all(limit); };
  });

  std::optional<app::AppContext> context;
  auto built = threads::run_with_stack(CONTEXT_STACK_BYTES, "context",
                                       [&] { context = app::build_context(webshell::builtin_assets()); });
  if (!built) diag::panic("unable to create thread with 8MiB stack");
  if (!*built || !context) {
    std::fputs("error: the generated application context panicked during creation\n", stderr);
    std::exit(101);
  }

  int code = webshell::run_app(*context, setup::run_events());
  if (webshell::restart_requested()) {
    // The final clean-up has run and the bus name is released: start afresh.
    char arg0[] = "kinbolt";
    char* argv[] = {arg0, nullptr};
    ::execv("/proc/self/exe", argv);
    diag::log(std::string("could not restart: ") + std::strerror(errno));
  }
  if (!pools::idle()) {
    // A job outlived the final clean-up's wait: end here, without the static destructors that
    // would run under it.
    std::fflush(nullptr);
    ::_exit(code);
  }
  return code;
}

}  // namespace run
