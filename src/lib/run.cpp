#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "lib/app_context.hpp"
#include "lib/setup.hpp"
#include "shell/diag.hpp"
#include "util/main_thread.hpp"
#include "util/threads.hpp"
#include "webshell/app.hpp"

namespace run {

namespace {
constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
}

int run() {
  threads::name_main_thread();
  diag::watch_for_panics();
  main_thread::mark_current();

  std::optional<app::AppContext> context;
  auto built = threads::run_with_stack(CONTEXT_STACK_BYTES, "context",
                                       [&] { context = app::build_context(webshell::builtin_assets()); });
  if (!built) diag::panic("unable to create thread with 8MiB stack");
  if (!*built || !context) {
    std::fputs("error: the generated application context panicked during creation\n", stderr);
    std::exit(101);
  }

  return webshell::run_app(*context, setup::run_events());
}

}  // namespace run
