// The running marker and the readers of the log and of crash reports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "diag/diag.hpp"
#include "util/atomic_file.hpp"
#include "util/folders.hpp"
#include "util/time_text.hpp"

namespace diag {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t MARKER_READ_BYTES = 4096;

// Never deleted, like the value below, so both remain usable while static objects are being
// destroyed at exit.
std::mutex& run_note_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
// The marker's path for this run, empty until note_start has set it. Hold run_note_mutex while
// using it.
std::optional<fs::path>& run_note() {
  static auto* p = new std::optional<fs::path>();
  return *p;
}

// lossy_utf8 changes invalid sequences only, so text that comes back equal was valid.
bool valid_utf8(std::string_view s) { return lossy_utf8(s) == s; }

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Empty lines in the middle are kept, but a final line feed adds no empty line: "a\r\n\nb\n" gives
// "a", "" and "b". A carriage return at a line's end is dropped.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (nl == std::string_view::npos) {
      if (!line.empty()) lines.emplace_back(line);
      break;
    }
    lines.emplace_back(line);
    start = nl + 1;
  }
  return lines;
}

// Checks the shape of the time stamp, not its values: 23 characters such as "2024-05-03
// 07:12:05.042" and then a space. Callers may cut at 24 once this holds.
bool is_entry_line(std::string_view line) {
  if (line.size() < 24) return false;
  for (std::size_t i = 0; i < 23; ++i) {
    char c = line[i];
    switch (i) {
      case 4:
      case 7:
        if (c != '-') return false;
        break;
      case 10:
        if (c != ' ') return false;
        break;
      case 13:
      case 16:
        if (c != ':') return false;
        break;
      case 19:
        if (c != '.') return false;
        break;
      default:
        if (c < '0' || c > '9') return false;
    }
  }
  return line[23] == ' ';
}

// The marker's first bytes: only a regular file, never through a link, never blocking.
std::optional<std::string> read_marker(const fs::path& marker) {
  int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes(MARKER_READ_BYTES, '\0');
    ssize_t n = ::read(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.resize(static_cast<std::size_t>(n));
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

// Ignores case. The names that write_crash_report makes, such as "kinbolt-2024-05-03-071205.ips",
// match.
bool is_app_report(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.rfind("kinbolt", 0) == 0 && lower.size() >= 4 && lower.ends_with(".ips");
}
}  // namespace

// A marker still present means that note_clean_exit did not remove it. The old marker must be read
// before the new one is written, because both use the same name. With no marker, or one that is
// not valid UTF-8, nothing is logged and the result is empty.
std::optional<Running> note_start(const fs::path& config_dir, std::string_view version) {
  std::optional<Running> previous_run;
  auto marker = config_dir / "running.txt";
  auto marked = read_marker(marker);
  std::string text = marked.value_or("");
  bool readable = marked && valid_utf8(text);
  if (readable) {
    std::vector<std::string> found;
    for (auto& line : split_lines(text)) {
      auto t = trim(line);
      if (!t.empty()) found.push_back(t);
      // The first two lines that are not blank are the version and the start time; anything after
      // them is ignored.
      if (found.size() == 2) break;
    }
    std::string subject = "the last run";
    std::string report;
    if (found.size() == 2) {
      subject = "the last run (Kinbolt " + found[0] + ", started " + found[1] + ")";
      // Only reports from the start of that run onwards count, so an older crash is not blamed on
      // it. A start time that cannot be parsed leaves the report out of the line.
      auto moment = time_text::parse_local_unique(found[1]);
      if (moment && folders::home()) {
        if (auto dir = folders::crash_dir()) {
          if (auto path = newest_crash_report(*dir, *moment)) report = lossy_utf8(path->filename().string());
        }
      }
      previous_run = Running{found[0], found[1]};
    } else {
      // The marker was there but incomplete, so an unclean end is still reported, with this run's
      // version and no start time.
      previous_run = Running{std::string(version), ""};
    }
    std::string line = subject + " ended without quitting: a crash, a forced quit, or the computer going off";
    if (!report.empty()) line += ". Kinbolt wrote a crash report for it: " + report;
    log(line);
  }

  std::error_code ec;
  fs::create_directories(config_dir, ec);
  // Written new and renamed into place: a link planted at the marker's name is replaced.
  (void)atomic_file::write(marker,
                           std::string(version) + '\n' + time_text::local_seconds(time_text::Clock::now()) + '\n');
  std::lock_guard lock(run_note_mutex());
  // The first call decides which marker is removed at exit.
  if (!run_note()) run_note() = marker;
  return previous_run;
}

// The missing file is what tells the next start that this run quit properly. Without an earlier
// note_start this does nothing.
void note_clean_exit() {
  std::lock_guard lock(run_note_mutex());
  if (run_note()) {
    std::error_code ec;
    fs::remove(*run_note(), ec);
  }
}

std::optional<std::string> read_head(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  // A file shorter than n sets the end and fail bits but not the bad bit, so a short read still
  // counts as success and gcount gives its length.
  if (in.bad()) return std::nullopt;
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

TailBytes read_tail(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // With an unknown size the read starts at the beginning and longer stays false.
  if (ec) size = 0;
  // A file of 10000 bytes with n = 4096 is read from byte 5904; one of 3000 bytes is read from 0.
  std::uintmax_t start = size > n ? size - n : 0;
  in.seekg(static_cast<std::streamoff>(start));
  if (!in) return {};
  TailBytes out;
  out.bytes.resize(n);
  in.read(out.bytes.data(), static_cast<std::streamsize>(n));
  out.bytes.resize(static_cast<std::size_t>(in.gcount()));
  out.longer = size > n;
  return out;
}

std::string tail(std::size_t n) {
  auto path = log_path();
  if (!path) return "";
  auto current = read_tail(*path, n);
  std::string bytes = current.bytes;
  bool longer = current.longer;
  // The current file was read whole, so the rest comes from the rotated one: with n = 1000 and 300
  // bytes here, up to 700 are taken from there and put in front.
  if (current.bytes.size() < n) {
    auto older = read_tail(previous(*path), n - current.bytes.size());
    if (!older.bytes.empty()) {
      bytes = older.bytes + bytes;
      // Now only the older file can have been cut, so its flag decides.
      longer = older.longer;
    }
  }
  if (longer) {
    // The cut may fall inside a line or a character, so everything up to the first line feed goes.
    // Without a line feed there is no whole line to give.
    auto nl = bytes.find('\n');
    if (nl == std::string::npos) return "";
    bytes.erase(0, nl + 1);
  }
  return lossy_utf8(bytes);
}

// Lines before the first time stamp are dropped as the rest of an entry that was cut off. A later
// line without a stamp belongs to the entry above it: indented lines of a panic stay separate,
// others are joined on with a written \n, so that each entry keeps to one line.
std::string whole_entries(std::string_view text) {
  std::string out;
  bool in_entry = false;
  bool panic_entry = false;
  for (auto& line : split_lines(text)) {
    if (is_entry_line(line)) {
      if (!out.empty()) out.push_back('\n');
      out += line;
      in_entry = true;
      // Past the 24 characters that is_entry_line has checked, so the substr stays in range.
      panic_entry = std::string_view(line).substr(24).starts_with("PANIC in thread ");
    } else if (!in_entry) {
      continue;
    } else if (panic_entry && line.starts_with("    ")) {
      out.push_back('\n');
      out += line;
    } else {
      out += "\\n";
      out += one_line(line);
    }
  }
  if (!out.empty()) out.push_back('\n');
  return out;
}

std::optional<fs::path> newest_crash_report(const fs::path& folder, std::chrono::system_clock::time_point since) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    if (!is_app_report(entry.path().filename().string())) continue;
    std::error_code e2;
    auto mtime = fs::last_write_time(entry.path(), e2);
    // A report that vanishes during the listing is skipped, and the search goes on.
    if (e2) continue;
    auto as_system = std::chrono::file_clock::to_sys(mtime);
    if (as_system < since) continue;
    // Of two reports with the same time, the one listed later wins.
    if (!best || mtime >= best_time) {
      best = entry.path();
      best_time = mtime;
    }
  }
  return best;
}

namespace {
std::optional<fs::path> recent_report(int days) {
  if (!folders::home()) return std::nullopt;
  auto dir = folders::crash_dir();
  if (!dir) return std::nullopt;
  // Widened to long before multiplying, since int seconds would overflow past 24855 days. Three
  // days give 259200 seconds.
  auto since = std::chrono::system_clock::now() - std::chrono::seconds(static_cast<long>(days) * 86400);
  return newest_crash_report(*dir, since);
}
}  // namespace

std::optional<CrashReport> recent_crash_report(int days, std::size_t n) {
  auto path = recent_report(days);
  if (!path) return std::nullopt;
  auto head = read_head(*path, n);
  if (!head) return std::nullopt;
  // File names are raw bytes on Linux, and the limit of n bytes may split a character, so both
  // texts are made valid UTF-8.
  return CrashReport{lossy_utf8(path->filename().string()), lossy_utf8(*head)};
}

std::optional<std::string> recent_crash_report_name(int days) {
  auto path = recent_report(days);
  if (!path) return std::nullopt;
  return lossy_utf8(path->filename().string());
}

// Takes the start time as note_start returns it in Running. The empty one of an incomplete marker
// is not a time, and whatever fails to parse gives no text.
std::optional<std::string> crash_report_text_since(std::string_view started, std::size_t n) {
  auto moment = time_text::parse_local_unique(started);
  if (!moment) return std::nullopt;
  if (!folders::home()) return std::nullopt;
  auto dir = folders::crash_dir();
  if (!dir) return std::nullopt;
  auto path = newest_crash_report(*dir, *moment);
  if (!path) return std::nullopt;
  auto head = read_head(*path, n);
  if (!head) return std::nullopt;
  return lossy_utf8(*head);
}

}  // namespace diag
