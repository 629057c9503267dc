// Pieces of the diagnostic log shared between its source files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace diag::detail {

// Decodes one UTF-8 scalar value at i; gives its length, or 0 for an invalid sequence.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);

// Opens the log file for appending, creating it when missing. A link at its name is removed
// and a new file made in its place, never written through. Async-signal-safe. -1 on failure.
int open_log_for_append(const char* path);

// Keeps the log and crash-report paths where the fatal-signal handler can reach them
// without allocating.
void remember_paths_for_signals(const std::filesystem::path& log_file);

}  // namespace diag::detail
