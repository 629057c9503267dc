// Named threads. Every thread the application starts carries a name, both for the
// system (pthread_setname_np) and for the log and the panic hook (a thread-local copy).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace threads {

// Names the calling thread. The system keeps at most 15 bytes; the log keeps it whole.
void set_current_name(std::string_view name);

// Names the main thread for the log without renaming the process.
void name_main_thread();

// The calling thread's name, or none for a thread that was never named.
std::optional<std::string> current_name();

// The name as a NUL-terminated buffer for the fatal-signal handler (empty when unnamed).
const char* current_name_for_signal();

// Runs `body` on a new named thread. A panic or exception inside it ends that thread only,
// after the panic hook has logged it.
std::thread spawn(std::string name, std::function<void()> body);

// The same, detached.
void spawn_detached(std::string name, std::function<void()> body);

// Runs `body` on a thread with the given stack size and waits for it. Gives an error text
// when the thread cannot be created, and `false` when the body panicked.
std::expected<bool, std::string> run_with_stack(std::size_t stack_bytes, std::string name,
                                                std::function<void()> body);

// Runs a thread body under the panic rules (used by the pools too): a panic is logged by the
// hook, any other exception is logged as a panic; the function then returns false.
bool guarded(const std::function<void()>& body);

}  // namespace threads
