// Handlers of the application shell's own commands.
#pragma once

#include "commands/dispatch.hpp"

namespace commands::shell {

// "[{source}] {message}" into the diagnostic log.
Outcome log_frontend(const Call& call);

// Shows the calling small window and fades it in.
Outcome hud_show(const Call& call);

#ifdef KINBOLT_TESTING
// Commands only the test pages can call: a no-op, a worker job that takes `ms` milliseconds,
// the main thread held for `ms` milliseconds, an echo of the call, raw bytes of a given size,
// and the raw body sent back unchanged.
Outcome test_noop(const Call& call);
Outcome test_slow(const Call& call);
Outcome test_hold_main(const Call& call);
Outcome test_echo(const Call& call);
Outcome test_bytes(const Call& call);
Outcome test_raw_echo(const Call& call);
#endif

}  // namespace commands::shell
