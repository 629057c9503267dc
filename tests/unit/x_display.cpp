/*
 * Starts a private Xvfb, learns its display number through a pipe, points the environment at it
 * and initialises GTK. ready() owns the server for the life of the process and has to succeed
 * before run() or pump_until() can be of use with real windows.
 */
#include "x_display.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "test_support.hpp"

extern char** environ;

namespace x_display {
namespace {

// `ok` stays false on each early return, so a missing or failed server is reported and not thrown.
struct Server {
  pid_t pid = 0;
  bool ok = false;
  Server() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The child inherits the pipe's write end and is told its number as text.
    std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0",
                                     "1920x1080x24",  "-nolisten",  "tcp",   "-noreset"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return;
    }
    // Reading stops at the newline, or at end of file if the server dies first. End of file can
    // arrive only because the parent has closed its own write end.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    // Must follow the setenv calls, as GTK reads these variables while it starts.
    ok = gtk_init_check(nullptr, nullptr);
    if (ok) {
      // Each half is 960 pixels wide, the second starting at 960, which fills the 1920. The
      // monitor covering the whole screen is removed last.
      run({"/usr/bin/xrandr", "--setmonitor", "unit-left", "960/254x1080/286+0+0", "screen"});
      run({"/usr/bin/xrandr", "--setmonitor", "unit-right", "960/254x1080/286+960+0", "none"});
      run({"/usr/bin/xrandr", "--delmonitor", "screen"});
    }
  }
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

// The static is built on the first call; later calls return the same result, so a failed start is
// not tried again.
bool ready() {
  static Server server;
  return server.ok;
}

int run(const std::vector<std::string>& argv) { return test_support::run_program(argv, {}).exit_code; }

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Handles what is pending without blocking; the short sleep then keeps the wait from using a
    // full core.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace x_display
