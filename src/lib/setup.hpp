// The setup step that runs once the main loop is ready, and the run-event handler.
#pragma once

#include "webshell/app.hpp"

namespace setup {

// The handlers `run` gives the application.
webshell::RunEvents run_events();

// The start line: "kinbolt 1.2.0 starting on Linux {kernel release}".
std::string start_line();

}  // namespace setup
