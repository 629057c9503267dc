/*
 * Writes timestamped single entries to standard error and to a log file that is rotated by size.
 * log escapes the message, append_entry cuts it to the limit and stamps it, and the file part runs
 * under one process-wide mutex. The log's path is settled once, at first use; without one, entries
 * still reach standard error.
 */
#include "diag/diag.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "diag/diag_internal.hpp"
#include "util/folders.hpp"
#include "util/time_text.hpp"
#include "util/utf8.hpp"

namespace diag {
namespace fs = std::filesystem;

namespace {
std::mutex& one_at_a_time() {
  static auto* m = new std::mutex();  // never destroyed: lines may be written during exit
  return *m;
}
// Marks a thread that is already inside the file part of append_entry, so a nested entry does not
// lock the same mutex twice.
thread_local bool t_writing = false;

void append_hex(std::string& out, std::uint32_t cp) {
  static constexpr char HEX[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = HEX[cp & 0xf];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('}');
}

// A write may take only part of the bytes, so the rest is sent again. Errors other than an
// interruption end it silently, as the log has nowhere to report its own failure.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

std::string lossy_utf8(std::string_view s) { return utf8::lossy(s); }

std::string one_line(std::string_view text) {
  bool plain = true;
  for (std::size_t i = 0; i < text.size() && plain; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up leave the quick path too, because control characters U+0080 to U+009F are
    // encoded with them.
    if (c < 0x20 || c == 0x7f || c >= 0x80) plain = false;
  }
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp;
    std::size_t len = detail::decode_utf8(text, i, cp);
    // An invalid byte becomes U+FFFD and just one byte is skipped, so decoding can pick up again
    // at the next valid character.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
      append_hex(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string limit(std::string text) {
  if (text.size() <= LINE_LIMIT_BYTES) return text;
  // If the byte at the limit continues a character, the loop steps back to that character's start
  // and drops it whole. The mark added afterwards may take the result 10 bytes past the limit.
  std::size_t cut = LINE_LIMIT_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += " \xE2\x80\xA6 (cut)";
  return text;
}

std::optional<fs::path> log_path() {
  static std::once_flag once;
  static std::optional<fs::path>* path = new std::optional<fs::path>();
  // A failure is remembered as well: if the folder cannot be made on the first call, later calls
  // answer none.
  std::call_once(once, [] {
    auto dir = folders::log_dir();
    if (!dir) return;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec || !fs::is_directory(*dir, ec)) return;
    *path = *dir / "kinbolt.log";
    detail::remember_paths_for_signals(**path);
  });
  return *path;
}

void append_entry(const std::optional<fs::path>& log_file, std::string_view message, Form form) {
  std::string body = form == Form::Escape ? one_line(message) : std::string(message);
  std::string stamp = time_text::local_millis(time_text::Clock::now());
  body = limit(std::move(body));
  std::string line;
  line.reserve(stamp.size() + body.size() + 2);
  line += stamp;
  line.push_back(' ');
  line += body;
  line.push_back('\n');

  // Comes before the lock and the path test, so the entry appears even when the file cannot be
  // written.
  write_all(STDERR_FILENO, line);
  if (!log_file) return;

  std::unique_lock<std::mutex> lock;
  if (!t_writing) lock = std::unique_lock(one_at_a_time());
  bool was_writing = t_writing;
  t_writing = true;

  struct stat st {};
  // The size is tested before appending, so the file can pass the threshold by one entry. The
  // older file is then replaced, leaving one previous log.
  if (::lstat(log_file->c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > ROTATE_ABOVE_BYTES) {
    auto old = previous(*log_file);
    ::unlink(old.c_str());
    ::rename(log_file->c_str(), old.c_str());
  }
  int fd = detail::open_log_for_append(log_file->c_str());
  if (fd >= 0) {
    write_all(fd, line);
    ::close(fd);
  }
  // Restores the earlier value rather than false, so an outer call on this thread stays marked.
  t_writing = was_writing;
}

void log(std::string_view message) { append_entry(log_path(), message, Form::Escape); }

std::expected<void, std::string> reveal_log(
    const std::function<std::expected<void, std::string>(const fs::path&)>& reveal) {
  auto path = log_path();
  if (!path) return std::unexpected(std::string("there is no log file yet"));
  return reveal(*path);
}

fs::path previous(const fs::path& path) {
  fs::path p = path;
  // Appends to the whole name: kinbolt.log becomes kinbolt.log.1.
  p += ".1";
  return p;
}

namespace detail {
int open_log_for_append(const char* path) {
  // O_NOFOLLOW makes open fail with ELOOP on a symbolic link. The first round removes the link and
  // the second creates a regular file; any other error is returned at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != ELOOP) return fd;
    // A link stands at the log's name: it is replaced by a new file.
    if (::unlink(path) != 0) return -1;
  }
  return -1;
}

std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) { return utf8::decode(s, i, cp); }
}  // namespace detail

}  // namespace diag
