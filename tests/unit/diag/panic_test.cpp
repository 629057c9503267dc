/*
 * Runs panic_probe as a child process, because some of its modes die by a signal that would take
 * the test program down too. The child gets a temporary folder as its home and leaves its log and
 * crash reports there. run_probe waits for it and reads the log, find_line looks up the panic
 * entry, and indented_after counts the frames below it.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "test_support.hpp"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {
struct Run {
  test_support::ProcessResult result;
  std::vector<std::string> log;
  fs::path home;
};

// The log is read after the child has ended, so it is complete even when a signal killed it. With
// these values for the two XDG variables, the log lands in .local/state under the given HOME.
Run run_probe(const TempDir& dir, const std::string& mode) {
  Run r;
  r.home = dir.path();
  r.result = test_support::run_program({test_support::probe("panic_probe").string(), mode},
                                       {{"HOME", dir.path().string()},
                                        {"XDG_STATE_HOME", "\x01"},
                                        {"XDG_CONFIG_HOME", "\x01"}});
  r.log = test_support::lines_of(test_support::read_file(dir / ".local/state/Kinbolt/kinbolt.log"));
  return r;
}

// Counts the unbroken run of lines indented by four spaces right after the given one. An ordinary
// log line ends the count, so later frames are not mixed in.
std::size_t indented_after(const std::vector<std::string>& log, std::size_t at) {
  std::size_t n = 0;
  for (std::size_t i = at + 1; i < log.size() && log[i].starts_with("    "); ++i) ++n;
  return n;
}

// No match gives log.size(), which is not a valid index: check the result with ASSERT_LT before
// using it on the log.
std::size_t find_line(const std::vector<std::string>& log, const std::string& needle) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].find(needle) != std::string::npos) return i;
  }
  return log.size();
}
}  // namespace

TEST(PanicHook, ANamedThreadPanicIsLoggedWithItsPlaceAndFramesAndEndsOnlyThatThread) {
  TempDir dir;
  auto r = run_probe(dir, "named");
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
  auto at = find_line(r.log, "PANIC in thread worker at tests/support/probes/panic_probe.cpp:");
  ASSERT_LT(at, r.log.size()) << r.result.err;
  EXPECT_TRUE(std::regex_search(r.log[at], std::regex(R"(panic_probe\.cpp:\d+: boom: the invariant broke$)")));
  auto frames = indented_after(r.log, at);
  EXPECT_GE(frames, 3u);
  for (std::size_t i = at + 1; i <= at + frames; ++i) {
    EXPECT_NE(r.log[i].back(), ' ');  // trailing white space removed
  }
  // This line and the exit code of 0 show that the process went on after the thread's panic.
  EXPECT_LT(find_line(r.log, "probe survived"), r.log.size());
}

TEST(PanicHook, ABacktraceOfMoreThan48LinesContributes48) {
  TempDir dir;
  auto r = run_probe(dir, "deep");
  auto at = find_line(r.log, "PANIC in thread worker at ");
  ASSERT_LT(at, r.log.size()) << r.result.err;
  // The count is exact: a backtrace that is too short would fail here just like a missing cap.
  EXPECT_EQ(indented_after(r.log, at), 48u);
}

// Unlike the named thread, this panic ends the process with SIGABRT. The reports folder may be
// missing or empty; its existence is tested first because is_empty throws on a missing path.
TEST(PanicHook, AnUnnamedThreadWithANonTextPayload) {
  TempDir dir;
  auto r = run_probe(dir, "unnamed");
  EXPECT_EQ(r.result.signal, SIGABRT);
  auto at = find_line(r.log, "PANIC in thread (unnamed) at (unknown): (no message)");
  ASSERT_LT(at, r.log.size()) << r.result.err;
  EXPECT_GE(indented_after(r.log, at), 1u);
  // The panic is in the log: the abort that follows leaves no crash report.
  EXPECT_FALSE(fs::exists(dir / ".local/state/Kinbolt/DiagnosticReports") &&
               !fs::is_empty(dir / ".local/state/Kinbolt/DiagnosticReports"));
}

TEST(PanicHook, AFatalSignalIsLoggedAndLeavesACrashReportTheReaderUnderstands) {
  TempDir dir;
  auto r = run_probe(dir, "segv");
  EXPECT_EQ(r.result.signal, SIGSEGV);
  auto at = find_line(r.log, "PANIC in thread worker at (unknown): fatal signal SIGSEGV");
  ASSERT_LT(at, r.log.size()) << r.result.err;
  EXPECT_GE(indented_after(r.log, at), 2u);

  auto reports = dir / ".local/state/Kinbolt/DiagnosticReports";
  std::vector<fs::path> found;
  for (auto& e : fs::directory_iterator(reports)) found.push_back(e.path());
  // One signal must leave one report, not a second one from the same crash.
  ASSERT_EQ(found.size(), 1u);
  auto name = found[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(kinbolt-\d{4}-\d{2}-\d{2}-\d{6}\.ips)"))) << name;
  auto text = test_support::read_file(found[0]);
  // The first line is a JSON header of its own, with the version, and the rest is the body. They
  // are searched apart so that a field in the wrong part fails.
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_NE(text.substr(0, nl).find("\"app_version\":\"1.2.0\""), std::string::npos);
  auto body = text.substr(nl + 1);
  EXPECT_NE(body.find("\"exception\":{\"type\":\"fatal signal\",\"signal\":\"SIGSEGV\"}"), std::string::npos);
  EXPECT_NE(body.find("\"usedImages\":["), std::string::npos);
  EXPECT_NE(body.find("{\"name\":\"panic_probe\"}"), std::string::npos);
}

TEST(RevealLog, ShowsTheLogFileOrSaysThereIsNone) {
  TempDir dir;
  auto with_home = test_support::run_program({test_support::probe("panic_probe").string(), "reveal"},
                                             {{"HOME", dir.path().string()}, {"XDG_STATE_HOME", "\x01"}});
  EXPECT_EQ(with_home.out, "reveal " + (dir / ".local/state/Kinbolt/kinbolt.log").string() + "\n");
  // HOME now has the same value as XDG_STATE_HOME, which leaves no place for a log, so the answer
  // is an error text instead of a path.
  auto without = test_support::run_program({test_support::probe("panic_probe").string(), "reveal"},
                                           {{"HOME", "\x01"}, {"XDG_STATE_HOME", "\x01"}});
  EXPECT_EQ(without.out, "error: there is no log file yet\n");
}
