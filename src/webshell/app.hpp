// The shell's application object: the GTK application with its unique name on the session
// bus, the main loop, and the run events the start-up code answers.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "lib/app_context.hpp"

namespace webshell {

struct RunEvents {
  // Runs once on the main thread when the loop is ready; an error ends the process.
  std::function<std::expected<void, std::string>()> setup;
  // A second launch reached this instance (the second process then ends with 0).
  std::function<void()> second_instance;
  // An exit was asked for: without a code (the last window closed) or with one. Returns
  // whether the exit may go ahead now.
  std::function<bool(std::optional<int> code)> exit_requested;
  // The loop is ending: the last clean-up.
  std::function<void()> final_exit;
};

// Builds the application from the context and runs the loop; gives the exit code.
int run_app(const app::AppContext& context, RunEvents events);

// Asks the application to exit with a code, from any thread. The run-event handler may hold
// the exit back; it then asks again itself.
void request_exit(int code);

// Ends the loop without an exit request, after the same final clean-up, so that `run` starts
// the program again. Any thread.
void request_restart();

// Whether the loop ended for a restart.
bool restart_requested();

// The context the application was built from (valid while the loop runs).
const app::AppContext& context();

}  // namespace webshell
