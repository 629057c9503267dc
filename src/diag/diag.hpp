// The diagnostic log: one time-stamped line per call, copied to the error stream, kept in
// $XDG_STATE_HOME/Kinbolt/kinbolt.log with one rotated generation. Also the panic hook,
// the fatal-signal handler with its crash report, the running marker and the log readers.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace diag {

inline constexpr std::size_t LINE_LIMIT_BYTES = 8192;
inline constexpr std::uintmax_t ROTATE_ABOVE_BYTES = 1048576;
inline constexpr std::size_t BACKTRACE_LINES = 48;

// What a panic throws after the hook has logged it: a panic ends the thread it happens on.
struct Panicked : std::exception {
  std::string message;
  explicit Panicked(std::string m) : message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

// Appends one line to the log (and to the error stream). Never fails.
void log(std::string_view message);

// The one-line form of a text: tab, line feed and carriage return as \t \n \r, other control
// characters as \u{hex}; invalid UTF-8 becomes U+FFFD.
std::string one_line(std::string_view text);

// Applies the 8192-byte limit at a character boundary, appending " … (cut)".
std::string limit(std::string text);

// The log file's path, decided at first use; none when there is no home or the folder cannot
// be made (lines then reach the error stream only).
std::optional<std::filesystem::path> log_path();

// Writes one already-formed message to a given log file with the rotation rule: the part of
// `log` after the path is decided. `escaped` tells whether the message is already one line.
enum class Form { Escape, AsIs };
void append_entry(const std::optional<std::filesystem::path>& log_file, std::string_view message, Form form);

// Installs the panic hook: broken invariants (`panic`), uncaught exceptions (terminate) and
// fatal signals are written to the log; fatal signals also leave a crash report.
void watch_for_panics();

// A broken invariant: logs "PANIC in thread {name} at {file}:{line}: {message}" with the
// backtrace, then throws `Panicked` so that the thread ends.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// The hook's own writing step, for callers that caught a failure themselves.
void write_panic(std::optional<std::string> message, std::optional<std::string> location);

// The previous run as its running marker tells it.
struct Running {
  std::string version;
  std::string started;
};

// Reads the previous marker (logging an unclean end), then writes this run's marker.
std::optional<Running> note_start(const std::filesystem::path& config_dir, std::string_view version);

// Deletes this run's marker, when one was written.
void note_clean_exit();

// The last n bytes of the log (the rotated generation included), starting at a line.
std::string tail(std::size_t n);

// Whole log entries of a piece of the log, each ending with a line feed.
std::string whole_entries(std::string_view text);

// The path with ".1" appended.
std::filesystem::path previous(const std::filesystem::path& path);

std::optional<std::string> read_head(const std::filesystem::path& path, std::size_t n);

struct TailBytes {
  std::string bytes;
  bool longer = false;  // the file was longer than n
};
TailBytes read_tail(const std::filesystem::path& path, std::size_t n);

std::optional<std::filesystem::path> newest_crash_report(const std::filesystem::path& folder,
                                                         std::chrono::system_clock::time_point since);

struct CrashReport {
  std::string name;
  std::string text;
};
std::optional<CrashReport> recent_crash_report(int days, std::size_t n);
std::optional<std::string> recent_crash_report_name(int days);
std::optional<std::string> crash_report_text_since(std::string_view started, std::size_t n);

// Shows the log file in the file manager: "there is no log file yet" without a log path,
// otherwise the opener's error text.
std::expected<void, std::string> reveal_log(
    const std::function<std::expected<void, std::string>(const std::filesystem::path&)>& reveal);

// The UTF-8 text of raw bytes with invalid sequences replaced by U+FFFD (`utf8::lossy`).
std::string lossy_utf8(std::string_view bytes);

}  // namespace diag
