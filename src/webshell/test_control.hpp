// The test control socket (testing builds only): an end-to-end test lists the windows,
// opens a page under any label, evaluates script in a window and sends events. Line-delimited
// JSON over the Unix socket named by KINBOLT_TEST_CONTROL; tests/e2e/README.md has the protocol.
#pragma once

#ifdef KINBOLT_TESTING
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace webshell::test_control {

// Starts listening when KINBOLT_TEST_CONTROL names a path; does nothing otherwise.
void start();

// Handles one request on the main thread; `done` receives the answer line's object.
void handle(const nlohmann::json& request, std::function<void(nlohmann::json)> done);

}  // namespace webshell::test_control
#endif
