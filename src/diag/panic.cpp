// The panic hook: broken invariants, uncaught exceptions and fatal signals end up in the log
// as one PANIC entry with the backtrace; a fatal signal also leaves a crash report.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

#include "app_config.hpp"
#include "diag/diag.hpp"
#include "diag/diag_internal.hpp"
#include "util/folders.hpp"
#include "util/threads.hpp"

namespace diag {
namespace {

// Frames past the 64th are dropped, from the log and the crash report alike. The log then shows at
// most BACKTRACE_LINES (48) of them, while the crash report lists all that were gathered.
constexpr int MAX_FRAMES = 64;

// ---- what the fatal-signal handler needs, prepared ahead so that it never allocates
char g_log_file[4096] = {0};
// Stays empty until the folder exists, and write_crash_report takes an empty value to mean that no
// report can be written.
char g_crash_dir[4096] = {0};
char g_os_version[256] = {0};
// Seconds to add to UTC for local time, read ahead because localtime_r may take a lock and must
// not run in a signal handler.
std::atomic<long> g_utc_offset_seconds{0};
// Set by the first fatal signal and never cleared, so the static buffers of the handler have a
// single user.
std::atomic<bool> g_in_fatal{false};
std::terminate_handler g_previous_terminate = nullptr;

// Copies at most cap - 1 bytes and always ends with a NUL, so cap must be at least 1. A longer
// text is cut: g_os_version holds up to 255 bytes.
void copy_path(char* dst, std::size_t cap, const std::string& src) {
  std::size_t n = std::min(src.size(), cap - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// tm_gmtoff counts seconds east of UTC, so a zone two hours ahead gives 7200.
void refresh_utc_offset() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  g_utc_offset_seconds = tm.tm_gmtoff;
}

// Makes a path relative to the source folder, so that the log does not depend on where the program
// was built. With no such prefix, leading steps are dropped instead: "../src/diag/panic.cpp"
// becomes "src/diag/panic.cpp". Any other path outside the source folder stays whole.
std::string relative_source(const char* file) {
  std::string f(file);
  std::string root = std::string(KINBOLT_SOURCE_DIR) + "/";
  if (f.rfind(root, 0) == 0) f.erase(0, root.size());
  // A compiler cache may hand the compiler paths relative to the build folder.
  while (f.starts_with("../") || f.starts_with("./")) f.erase(0, f.find('/') + 1);
  return f;
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// The demangler returns memory from malloc, hence std::free as the deleter. A plain C name gives a
// nonzero status and is returned unchanged.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// The backtrace of the calling thread as text lines: "{n}: {symbol}+0x{offset} ({image})".
std::vector<std::string> backtrace_lines() {
  // This path allocates strings and demangles, so it serves write_panic on an ordinary thread. The
  // signal handler walks its frames itself, with fixed buffers.
  void* frames[MAX_FRAMES];
  int count = ::backtrace(frames, MAX_FRAMES);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    std::string line = std::to_string(i) + ": ";
    if (::dladdr(frames[i], &info) != 0) {
      if (info.dli_sname != nullptr) {
        char off[32];
        std::snprintf(off, sizeof off, "+0x%lx",
                      static_cast<unsigned long>(static_cast<char*>(frames[i]) - static_cast<char*>(info.dli_saddr)));
        // The offset counts from the start of the nearest symbol: a frame at 0x401236 under a
        // symbol at 0x401200 ends in "+0x36".
        line += demangle(info.dli_sname) + off;
      } else {
        char addr[32];
        std::snprintf(addr, sizeof addr, "%p", frames[i]);
        line += addr;
      }
      if (info.dli_fname != nullptr) line += std::string(" (") + info.dli_fname + ")";
    } else {
      char addr[32];
      std::snprintf(addr, sizeof addr, "%p", frames[i]);
      line += addr;
    }
    lines.push_back(rtrim(line));
  }
  return lines;
}

// ---- async-signal-safe writing
struct Buf {
  // Each append stops at 16383 bytes and silently drops the rest. The byte left over is what lets
  // write_crash_report put a NUL after a path of any length.
  char data[16384];
  std::size_t len = 0;
  void add(const char* s) {
    while (*s != '\0' && len < sizeof data - 1) data[len++] = *s++;
  }
  void add(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && len < sizeof data - 1; ++i) data[len++] = s[i];
  }
  void ch(char c) {
    if (len < sizeof data - 1) data[len++] = c;
  }
  // Digits come out lowest first into tmp and are then written in reverse. The width pads with
  // zeros, so dec(7, 2) gives "07"; it must not exceed the 24 places of tmp.
  void dec(unsigned long v, int width = 0) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < width) tmp[n++] = '0';
    while (n > 0) ch(tmp[--n]);
  }
  void hex(unsigned long v) {
    static constexpr char HEX[] = "0123456789abcdef";
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = HEX[v & 0xf];
      v >>= 4;
    } while (v != 0);
    while (n > 0) ch(tmp[--n]);
  }
  void json_string(const char* s) {
    ch('"');
    for (; *s != '\0'; ++s) {
      auto c = static_cast<unsigned char>(*s);
      if (c == '"' || c == '\\') {
        ch('\\');
        ch(static_cast<char>(c));
      } else if (c < 0x20) {
        add("\\u00");
        static constexpr char HEX[] = "0123456789abcdef";
        ch(HEX[c >> 4]);
        ch(HEX[c & 0xf]);
      } else {
        ch(static_cast<char>(c));
      }
    }
    ch('"');
  }
};

// Goes on after a partial write or an interruption and gives up quietly on any other error,
// because the handler has nowhere left to report it.
void write_fd(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civil(long days, long& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year. Day 0
  // becomes 719468, which lies in era 4 with doe 135080 and yoe 369.
  days += 719468;
  long era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here. For day 0, doy is 306 and mp is 10, which gives d = 1 and m = 1;
  // the year steps from 1969 to 1970 because January belongs to the March year before it.
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Local time as "YYYY-MM-DD HH:MM:SS" plus ".mmm" when asked, or "YYYY-MM-DD-HHMMSS" for names.
void stamp(Buf& b, bool millis, bool for_name) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  long secs = ts.tv_sec + g_utc_offset_seconds.load();
  // Rounds down for times before 1970 too: secs = -1 gives day -1 and rem 86399, which is
  // 23:59:59, where plain division would give day 0 and a negative rem.
  long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  long rem = secs - days * 86400;
  long y;
  unsigned m, d;
  civil(days, y, m, d);
  b.dec(static_cast<unsigned long>(y), 4);
  b.ch('-');
  b.dec(m, 2);
  b.ch('-');
  b.dec(d, 2);
  b.ch(for_name ? '-' : ' ');
  b.dec(static_cast<unsigned long>(rem / 3600), 2);
  if (!for_name) b.ch(':');
  b.dec(static_cast<unsigned long>(rem % 3600 / 60), 2);
  if (!for_name) b.ch(':');
  b.dec(static_cast<unsigned long>(rem % 60), 2);
  if (millis) {
    b.ch('.');
    b.dec(static_cast<unsigned long>(ts.tv_nsec / 1000000), 3);
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
  }
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Writes two JSON values, a header on the first line and the crash itself on the second. The file
// name starts with "kinbolt" and ends in ".ips", which is what is_app_report in readers.cpp looks
// for.
void write_crash_report(int sig, void* const* frames, int count) {
  if (g_crash_dir[0] == '\0') return;
  static Buf path;
  path.len = 0;
  path.add(g_crash_dir);
  path.add("/kinbolt-");
  stamp(path, false, true);
  path.add(".ips");
  path.data[path.len] = '\0';
  // O_EXCL refuses a name that is taken, a link included, so a second report within the same
  // second is not written and the first one stays whole.
  int fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;

  // Static, because 16 KiB buffers on the stack would use up much of the 64 KiB alternate stack
  // that the handler may be running on.
  static Buf b;
  b.len = 0;
  b.add("{\"app_name\":\"kinbolt\",\"app_version\":");
  // json_string reads up to a NUL, so VERSION has to view a NUL-terminated text.
  b.json_string(app_config::VERSION.data());
  b.add(",\"bug_type\":\"crash\",\"os_version\":");
  b.json_string(g_os_version);
  b.add(",\"timestamp\":\"");
  stamp(b, true, false);
  b.add("\"}\n{\"exception\":{\"type\":\"fatal signal\",\"signal\":\"");
  b.add(signal_name(sig));
  b.add("\"},\"faultingThread\":0,\"threads\":[{\"name\":");
  const char* tname = threads::current_name_for_signal();
  b.json_string(tname[0] != '\0' ? tname : "(unnamed)");
  b.add(",\"frames\":[");

  // Images in the order first met; at most MAX_FRAMES of them.
  static const char* images[MAX_FRAMES];
  int image_count = 0;
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    int image = -1;
    if (::dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr) {
      // Points into the loader's own string, so nothing is copied. Images are told apart by base
      // name alone: two with the same file name in different folders share one index.
      const char* name = base_name(info.dli_fname);
      for (int k = 0; k < image_count; ++k) {
        if (std::strcmp(images[k], name) == 0) image = k;
      }
      if (image < 0 && image_count < MAX_FRAMES) {
        images[image_count] = name;
        image = image_count++;
      }
    }
    if (i > 0) b.ch(',');
    b.add("{\"imageIndex\":");
    if (image >= 0) {
      b.dec(static_cast<unsigned long>(image));
    } else {
      b.add("-1");
    }
    b.add(",\"address\":\"0x");
    b.hex(reinterpret_cast<unsigned long>(frames[i]));
    b.ch('"');
    // The symbol is written in its mangled form, since demangling would allocate.
    if (image >= 0 && info.dli_sname != nullptr) {
      b.add(",\"symbol\":");
      b.json_string(info.dli_sname);
    }
    b.ch('}');
  }
  b.add("]}],\"usedImages\":[");
  for (int k = 0; k < image_count; ++k) {
    if (k > 0) b.ch(',');
    b.add("{\"name\":");
    b.json_string(images[k]);
    b.ch('}');
  }
  b.add("]}\n");
  write_fd(fd, b.data, b.len);
  ::fsync(fd);
  ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  // Reached again when another thread crashes, or when the handler itself raises a different fatal
  // signal. The process then ends at once with the shell's convention for signals: 139 for
  // SIGSEGV, which is 11.
  if (g_in_fatal.exchange(true)) _exit(128 + sig);
  void* frames[MAX_FRAMES];
  int count = ::backtrace(frames, MAX_FRAMES);

  static Buf b;
  b.len = 0;
  stamp(b, true, false);
  // The same wording and four-space indent as write_panic, because whole_entries recognises a
  // panic entry and its backtrace lines by them.
  b.add(" PANIC in thread ");
  const char* tname = threads::current_name_for_signal();
  b.add(tname[0] != '\0' ? tname : "(unnamed)");
  b.add(" at (unknown): fatal signal ");
  b.add(signal_name(sig));
  std::size_t header_end = b.len;
  for (int i = 0; i < count && i < static_cast<int>(BACKTRACE_LINES); ++i) {
    b.add("\n    ");
    b.dec(static_cast<unsigned long>(i));
    b.add(": ");
    Dl_info info{};
    if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr) {
      b.add(info.dli_sname);
      b.add("+0x");
      b.hex(static_cast<unsigned long>(static_cast<char*>(frames[i]) - static_cast<char*>(info.dli_saddr)));
    } else {
      b.add("0x");
      b.hex(reinterpret_cast<unsigned long>(frames[i]));
    }
    if (info.dli_fname != nullptr) {
      b.add(" (");
      b.add(info.dli_fname);
      b.ch(')');
    }
  }
  // The same 8192-byte limit as any entry, counted after the time stamp.
  std::size_t body = b.len - 24;
  if (body > LINE_LIMIT_BYTES) {
    // cut is the index of the first byte dropped, at most 8216. Stepping back over continuation
    // bytes keeps a UTF-8 character from being split, and header_end keeps the signal's name in
    // the entry.
    std::size_t cut = 24 + LINE_LIMIT_BYTES;
    while (cut > header_end && (static_cast<unsigned char>(b.data[cut]) & 0xC0) == 0x80) --cut;
    b.len = cut;
    b.add(" \xE2\x80\xA6 (cut)");
  }
  b.ch('\n');
  write_fd(STDERR_FILENO, b.data, b.len);
  if (g_log_file[0] != '\0') {
    int fd = detail::open_log_for_append(g_log_file);
    if (fd >= 0) {
      write_fd(fd, b.data, b.len);
      ::close(fd);
    }
  }
  // Comes last, so that a fault while the report is being built cannot cost the log entry.
  write_crash_report(sig, frames, count);

  // Let the default action end the process with the signal.
  struct sigaction dfl{};
  // The signal is blocked while its own handler runs, so the raise below stays pending and ends
  // the process once this function returns.
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void on_terminate() {
  // Rethrowing is the way to learn the type of the exception in flight. Panicked adds nothing
  // here, since panic() logs before it throws.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const Panicked&) {
      // already written by the hook
    } catch (const std::exception& e) {
      write_panic(std::string("uncaught exception: ") + e.what(), std::nullopt);
    } catch (...) {
      write_panic(std::nullopt, std::nullopt);
    }
  } else {
    write_panic(std::string("terminate called without an active exception"), std::nullopt);
  }
  // A panic is in the log already: no crash report for the abort that follows.
  ::signal(SIGABRT, SIG_DFL);
  // An earlier handler is expected to end the process; the abort covers the case where it returns.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}
}  // namespace

namespace detail {
// The crash folder is made here, ahead of any crash, and its path is kept only if that worked. The
// handler can then open a file in it without further steps.
void remember_paths_for_signals(const std::filesystem::path& log_file) {
  copy_path(g_log_file, sizeof g_log_file, log_file.string());
  if (auto crash = folders::crash_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*crash, ec);
    if (!ec) copy_path(g_crash_dir, sizeof g_crash_dir, crash->string());
  }
}
}  // namespace detail

void write_panic(std::optional<std::string> message, std::optional<std::string> location) {
  std::string name = threads::current_name().value_or("(unnamed)");
  // Only the head goes through one_line. The backtrace is added afterwards with real line feeds,
  // so the entry is passed on as AsIs; escaping it again would fold it into one line.
  std::string entry = one_line("PANIC in thread " + name + " at " + location.value_or("(unknown)") + ": " +
                               message.value_or("(no message)"));
  auto lines = backtrace_lines();
  for (std::size_t i = 0; i < lines.size() && i < BACKTRACE_LINES; ++i) {
    entry += "\n    ";
    entry += lines[i];
  }
  append_entry(log_path(), entry, Form::AsIs);
}

void panic(std::string message, std::source_location where) {
  // Logged before the throw, so the entry exists even if a caller catches the exception and drops
  // it. The message is copied here and moved only in the next step.
  write_panic(message, relative_source(where.file_name()) + ":" + std::to_string(where.line()));
  throw Panicked(std::move(message));
}

void watch_for_panics() {
  static std::atomic<bool> installed{false};
  // Later calls return here; a second set_terminate would make on_terminate its own predecessor,
  // and it would then call itself without end.
  if (installed.exchange(true)) return;
  refresh_utc_offset();
  struct utsname u{};
  if (::uname(&u) == 0) copy_path(g_os_version, sizeof g_os_version, std::string("Linux ") + u.release);
  // backtrace() loads its unwinder on first use; do that now, not inside a signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
  (void)log_path();

  g_previous_terminate = std::set_terminate(on_terminate);

  // A thread that has overflowed its stack has no room left to run a handler on. An alternate
  // stack is set per thread, so this one serves the thread that makes this call.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);

  struct sigaction sa{};
  sa.sa_sigaction = on_fatal_signal;
  // SA_ONSTACK makes the handler use the alternate stack, and SA_SIGINFO matches its
  // three-argument form.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace diag
