// Local date and time as text, in the forms the log, the running marker and file names use.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace time_text {

using Clock = std::chrono::system_clock;

// "%Y-%m-%d %H:%M:%S.mmm" in local time (23 characters).
std::string local_millis(Clock::time_point when);

// "%Y-%m-%d %H:%M:%S" in local time (19 characters).
std::string local_seconds(Clock::time_point when);

// Any strftime format in local time.
std::string local_format(Clock::time_point when, const char* format);

// Parses "%Y-%m-%d %H:%M:%S" as local time. None when the text does not parse or does not
// name exactly one local moment (a time skipped or repeated by a clock change).
std::optional<Clock::time_point> parse_local_unique(std::string_view text);

}  // namespace time_text
