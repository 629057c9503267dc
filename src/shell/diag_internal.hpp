// Pieces of the diagnostic log shared between its source files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace diag::detail {

// Decodes one UTF-8 scalar value at i; gives its length, or 0 for an invalid sequence.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp);

// Keeps the log and crash-report paths where the fatal-signal handler can reach them
// without allocating.
void remember_paths_for_signals(const std::filesystem::path& log_file);

}  // namespace diag::detail
