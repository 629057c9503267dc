// The process entry: builds the application and runs it until it ends.
#pragma once

namespace run {

// Installs the panic hook, builds the context on its own 8 MiB thread (exit 101 when that
// panics), builds the application and runs the loop. Gives the process exit code.
int run();

}  // namespace run
