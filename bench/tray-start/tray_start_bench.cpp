// Start-up of a tray program: the time from starting the process to its StatusNotifierItem
// being registered with the watcher, and the proportional set size (PSS) of the program once it
// has sat idle with no window open: the process and every process under it (a web engine's
// content and network processes count as the program's memory too). Runs the program several times, each with an empty
// home, or one holding a copy of the folder TRAY_BENCH_SEED names.
//
//   tray_start_bench [--no-tray] <runs> <idle seconds> <program> [args…]
//
// Prints one line: "<median ms> <min ms> <max ms> <median PSS KiB>" (or "unregistered" when the
// program never registered an item), then "own <median KiB>": the tree's pages each counted once.
// With --no-tray the program is not waited for (it has no tray icon: the times are 0), only its
// memory at rest is measured.
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How many items the watcher lists. The watcher sends no signal we could wait for, so the
// bench asks it every 2 ms.
long registered_items(GDBusConnection* bus) {
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r == nullptr) return -1;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  long n = static_cast<long>(g_variant_n_children(v));
  g_variant_unref(v);
  g_variant_unref(r);
  return n;
}

long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 16, '\n');
  }
  return value;
}

// The parent of a process, from /proc/<pid>/stat (after the name in parentheses).
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int ppid = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return ppid;
}

// The process and all its descendants.
std::vector<pid_t> tree_of(pid_t root) {
  std::vector<pid_t> pids, tree;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9') pids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    closedir(dir);
  }
  for (pid_t pid : pids) {
    for (pid_t p = pid; p > 1; p = parent_of(p)) {
      if (p == root) {
        tree.push_back(pid);
        break;
      }
    }
  }
  return tree;
}

// PSS of the process and all its descendants.
long tree_pss_kib(pid_t root) {
  long total = 0;
  for (pid_t pid : tree_of(root)) {
    if (long v = pss_kib(pid); v > 0) total += v;
  }
  return total;
}

// The physical pages the process and its descendants map, each counted once: what their PSS adds
// up to when no other program maps the same libraries (on a desktop, libraries every program
// maps, such as the C library, are shared and count less). Other programs using the same web
// engine do not change it. Needs the right to read page frame numbers (root); -1 without it.
long tree_own_pages_kib(pid_t root) {
  std::unordered_set<std::uint64_t> frames;
  bool readable = false;
  for (pid_t pid : tree_of(root)) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream smaps(dir + "/smaps");
    int pagemap = open((dir + "/pagemap").c_str(), O_RDONLY);
    if (pagemap < 0) continue;
    std::string line;
    unsigned long from = 0, to = 0;
    while (std::getline(smaps, line)) {
      if (unsigned long a = 0, b = 0; std::sscanf(line.c_str(), "%lx-%lx ", &a, &b) == 2) {  // a mapping's first line
        from = a;
        to = b;
        continue;
      }
      long rss = 0;
      if (std::sscanf(line.c_str(), "Rss: %ld", &rss) != 1 || rss == 0 || to <= from) continue;
      if (from >= 0xffffffffff600000UL) continue;  // the legacy system call page
      std::vector<std::uint64_t> entries((to - from) / 4096);
      ssize_t got = pread(pagemap, entries.data(), entries.size() * 8, static_cast<off_t>(from / 4096 * 8));
      if (got <= 0) continue;
      entries.resize(static_cast<std::size_t>(got) / 8);
      for (std::uint64_t e : entries) {
        if ((e >> 63) == 0) continue;  // not present
        std::uint64_t frame = e & ((1ULL << 55) - 1);
        if (frame != 0) {
          readable = true;
          frames.insert(frame);
        }
      }
    }
    close(pagemap);
  }
  return readable ? static_cast<long>(frames.size() * 4) : -1;
}

// Removes the System V shared-memory segments `creator` made and left with nobody attached. A
// program killed at the end of its run cannot remove its single-instance guard (Qt's keys come
// from a file's inode in TMPDIR); a later run whose fresh folder reuses that inode would find the
// guard, take itself for a second instance and quit without a tray icon.
void remove_left_segments(pid_t creator) {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    long key = 0, id = 0, size = 0, attached = 0;
    unsigned perms = 0;
    int cpid = 0, lpid = 0;
    if (std::sscanf(line.c_str(), "%ld %ld %o %ld %d %d %ld", &key, &id, &perms, &size, &cpid, &lpid, &attached) != 7)
      continue;
    if (cpid == creator && attached == 0) shmctl(static_cast<int>(id), IPC_RMID, nullptr);
  }
}

std::string fresh_home() {
  char tmpl[] = "/tmp/kinbolt-bench-XXXXXX";
  return mkdtemp(tmpl);
}

}  // namespace

int main(int argc, char** argv) {
  const bool no_tray = argc > 1 && std::string(argv[1]) == "--no-tray";
  if (no_tray) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s [--no-tray] <runs> <idle seconds> <program> [args…]\n", argv[0]);
    return 2;
  }
  int runs = std::atoi(argv[1]);
  int idle_s = std::atoi(argv[2]);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    std::fputs("no session bus\n", stderr);
    return 2;
  }
  // The watcher must be up, or the program falls back to an XEmbed icon and never registers.
  for (int i = 0; i < 200; ++i) {
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean up = FALSE;
    if (r != nullptr) {
      g_variant_get(r, "(b)", &up);
      g_variant_unref(r);
    }
    if (up) break;
    usleep(50'000);
  }
  std::vector<double> times_ms;
  std::vector<long> pss;
  std::vector<long> own;
  // One run more than counted: the first starts the services the program asks the bus for
  // (portals, the accessibility bus), which a desktop session already has running.
  for (int run = -1; run < runs; ++run) {
    auto home = fresh_home();
    setenv("HOME", home.c_str(), 1);
    // TMPDIR too: a peer keeps machine-wide lock files there.
    for (auto [name, sub] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, std::pair{"XDG_STATE_HOME", "/.local/state"},
                             std::pair{"XDG_DATA_HOME", "/.local/share"}, std::pair{"XDG_CACHE_HOME", "/.cache"},
                             std::pair{"TMPDIR", ""}}) {
      setenv(name, (home + sub).c_str(), 1);
    }
    // What a program finds in a home it has started in before (TRAY_BENCH_SEED, copied in), so
    // that no first-run window is open at rest.
    if (const char* seed = std::getenv("TRAY_BENCH_SEED"); seed != nullptr && *seed != '\0') {
      std::string from = std::string(seed) + "/.";
      std::vector<char*> cp = {const_cast<char*>("cp"), const_cast<char*>("-a"), from.data(), home.data(), nullptr};
      pid_t cp_pid = 0;
      int cp_status = 0;
      if (posix_spawnp(&cp_pid, "cp", nullptr, nullptr, cp.data(), environ) == 0) waitpid(cp_pid, &cp_status, 0);
    }
    long before = registered_items(bus);
    pid_t pid = 0;
    auto start = Clock::now();
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&pid, argv[3], &quiet, nullptr, argv + 3, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
      std::perror("spawn");
      return 2;
    }
    bool registered = no_tray;
    while (!no_tray && Clock::now() - start < std::chrono::seconds(30)) {
      if (registered_items(bus) > before) {
        registered = true;
        break;
      }
      usleep(2'000);
    }
    auto elapsed = no_tray ? 0.0 : std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (registered && run >= 0) {
      times_ms.push_back(elapsed);
      // Idle, with no window open.
      sleep(static_cast<unsigned>(idle_s));
      pss.push_back(tree_pss_kib(pid));
      own.push_back(tree_own_pages_kib(pid));
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50'000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    remove_left_segments(pid);
    std::string rm = home;  // the run's home goes
    std::vector<char*> args = {const_cast<char*>("rm"), const_cast<char*>("-rf"), rm.data(), nullptr};
    pid_t rm_pid = 0;
    if (posix_spawnp(&rm_pid, "rm", nullptr, nullptr, args.data(), environ) == 0) waitpid(rm_pid, &status, 0);
    // Let the watcher see the item go before the next run counts.
    for (int i = 0; i < 200 && registered_items(bus) > before; ++i) usleep(10'000);
    if (!registered) {
      std::puts("unregistered");
      return 1;
    }
  }
  std::sort(times_ms.begin(), times_ms.end());
  std::sort(pss.begin(), pss.end());
  std::printf("%.1f %.1f %.1f %ld\n", times_ms[times_ms.size() / 2], times_ms.front(), times_ms.back(),
              pss[pss.size() / 2]);
  std::sort(own.begin(), own.end());
  std::printf("own %ld\n", own[own.size() / 2]);
  return 0;
}
