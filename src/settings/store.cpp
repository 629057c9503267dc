#include "settings/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app_config.hpp"
#include "diag/diag.hpp"
#include "util/atomic_file.hpp"
#include "util/folders.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace commands {
std::mutex SETTINGS_SAVE_LOCK;
}  // namespace commands

namespace settings {
namespace fs = std::filesystem;

namespace {

// The last unreadable-settings message written to the log; never cleared, so one broken file
// is reported once per run however often it is read.
std::mutex LAST_UNREADABLE_MUTEX;
std::optional<std::string> LAST_UNREADABLE;

std::string sys_text(int err) { return std::strerror(err); }

// The whole file, following links; the error is the errno value (EFBIG for a file above
// MAX_SETTINGS_BYTES, refused before it is read).
std::expected<std::string, int> read_bytes(const fs::path& path, std::size_t limit = MAX_SETTINGS_BYTES) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > limit) return std::unexpected(EFBIG);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::unexpected(EFBIG);
  }
}

bool valid_utf8(std::string_view s) { return utf8::valid(s); }

std::string_view without_byte_order_marks(std::string_view text) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  return text;
}

enum class FileState { Missing, Readable, Unusable };

struct Loaded {
  FileState state = FileState::Missing;
  Settings settings;
  std::optional<std::string> bytes;    // the file's bytes when they could be read
  std::optional<std::string> refusal;  // the reader's message for a text that is no document
};

bool has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Reads the file and tells what it holds, without logging.
Loaded inspect(const fs::path& path) {
  Loaded out;
  auto bytes = read_bytes(path);
  if (!bytes) {
    out.state = bytes.error() != ENOENT && has_metadata(path) ? FileState::Unusable : FileState::Missing;
    if (bytes.error() == EFBIG) {
      out.refusal = "the file is larger than " + std::to_string(MAX_SETTINGS_BYTES / (1024 * 1024)) + " MB";
    }
    return out;
  }
  out.bytes = std::move(*bytes);
  if (!valid_utf8(*out.bytes)) {
    out.state = FileState::Unusable;
    return out;
  }
  auto doc = read_text(without_byte_order_marks(*out.bytes));
  if (!doc) {
    out.state = FileState::Unusable;
    out.refusal = doc.error();
    return out;
  }
  out.state = FileState::Readable;
  out.settings = std::move(*doc);
  return out;
}

// `inspect` plus the log line for a text that is not a document.
Loaded load_from(const fs::path& path) {
  Loaded l = inspect(path);
  if (l.refusal) {
    std::string message = "settings at " + path.string() + " are unreadable (" + *l.refusal +
                          "); using defaults. A backup may exist at .json.bak";
    std::lock_guard lock(LAST_UNREADABLE_MUTEX);
    if (LAST_UNREADABLE != message) {
      diag::log(message);
      LAST_UNREADABLE = message;
    }
  }
  return l;
}

fs::path beside(const fs::path& path, std::string_view extension) {
  return path.parent_path() / (path.filename().string() + std::string(extension));
}

std::string refusal_text(const fs::path& path) {
  return "settings at " + path.string() + " are unreadable, so they were left as they are";
}

#ifdef KINBOLT_TESTING
// Test seam: stop for good once the temporary file is written and synced, after leaving a
// marker file, so a test can kill the process in the middle of a save.
void hold_after_temp_write() {
  const char* marker = std::getenv("KINBOLT_TEST_SETTINGS_HOLD_AFTER_TEMP");
  if (marker == nullptr || *marker == '\0') return;
  (void)atomic_file::write(marker, "held");
  for (;;) ::pause();
}
#endif

// Writes settings.json.tmp with all bytes and syncs its data. The file is always created new:
// whatever stands at its name (a file left by a stopped save, a planted link) is removed first
// and never written through.
std::expected<void, std::string> write_temp(const fs::path& temp, std::string_view bytes) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(sys_text(errno));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(sys_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd.get()) != 0) return std::unexpected(sys_text(errno));
  if (::close(fd.release()) != 0) return std::unexpected(sys_text(errno));
  return {};
}

}  // namespace

std::expected<fs::path, std::string> settings_path() {
  auto folder = folders::config_dir();
  if (!folder) return std::unexpected(std::string("no configuration folder: HOME is not set"));
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(ec.message());
  return *folder / "settings.json";
}

Settings load() {
  auto path = settings_path();
  if (!path) return Settings{};
  return load_from(*path).settings;
}

std::optional<fs::path> unreadable_file() {
  auto path = settings_path();
  if (!path) return std::nullopt;
  Loaded l = inspect(*path);
  if (l.refusal) return *path;
  return std::nullopt;
}

std::expected<bool, std::string> save(const SaveLock&, const Settings& settings, OverUnreadable over) {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  auto text = write_file_text(settings);
  if (!text) return std::unexpected(text.error());

  Loaded old = inspect(*path);
  if (old.bytes && *old.bytes == *text) return false;
  if (over == OverUnreadable::Refuse && old.state == FileState::Unusable) {
    return std::unexpected(refusal_text(*path));
  }

  fs::path temp = beside(*path, ".tmp");
  if (auto w = write_temp(temp, *text); !w) return std::unexpected(w.error());
#ifdef KINBOLT_TESTING
  hold_after_temp_write();
#endif

  if (old.state != FileState::Missing) {
    // A readable document's backup may fail without stopping the save: that document can be
    // written again. A file that does not read as one is replaced only once its copy is kept.
    fs::path companion = beside(*path, old.state == FileState::Readable ? ".bak" : ".unreadable");
    std::expected<void, std::string> kept;
    auto bytes = old.bytes ? std::expected<std::string, int>(*old.bytes)
                           : read_bytes(*path, std::numeric_limits<std::size_t>::max());
    if (bytes) {
      kept = atomic_file::write(companion, *bytes);
    } else {
      kept = std::unexpected("could not copy " + path->string() + " to " + companion.string() + ": " +
                             sys_text(bytes.error()));
    }
    if (!kept && old.state == FileState::Unusable) {
      ::unlink(temp.c_str());
      return std::unexpected(kept.error() + "; the settings were not saved, so the file is left as it is");
    }
  }

  if (::rename(temp.c_str(), path->c_str()) != 0) return std::unexpected(sys_text(errno));
  (void)atomic_file::sync_folder(path->parent_path());
  return true;
}

std::expected<bool, std::string> modify(const std::function<std::expected<Outcome, std::string>(Settings&)>& change) {
  SaveLock held;
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  Loaded l = load_from(*path);
  if (l.state == FileState::Unusable) return std::unexpected(refusal_text(*path));
  auto outcome = change(l.settings);
  if (!outcome) return std::unexpected(outcome.error());
  if (*outcome == Outcome::Keep) return false;
  return save(held, l.settings, OverUnreadable::Refuse);
}

bool sandboxed() {
  const char* id = std::getenv("FLATPAK_ID");
  if (id != nullptr && *id != '\0') return true;
  return ::access("/.flatpak-info", F_OK) == 0;
}

fs::path sandboxed_settings_path(const fs::path& home) {
  std::string id(app_config::IDENTIFIER);
  return home / ".var/app" / id / "config" / id / "settings.json";
}

void adopt_sandboxed_settings() {
  if (sandboxed()) return;
  auto path = settings_path();
  if (!path) return;
  if (has_metadata(*path)) return;
  // The home of the environment, which Flatpak keeps: a test with its own HOME never reaches
  // into the real one.
  auto home = folders::home();
  if (!home) return;
  fs::path source = sandboxed_settings_path(*home);
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      diag::log("could not look for the sandboxed build's settings at " + source.string() + ": " + sys_text(errno));
    }
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  auto bytes = read_bytes(source);
  if (!bytes) {
    diag::log("could not bring over settings from " + source.string() + ": " + sys_text(bytes.error()));
    return;
  }
  if (auto w = atomic_file::write(*path, *bytes); !w) {
    diag::log("could not bring over settings from " + source.string() + ": " + w.error());
    return;
  }
  diag::log("brought over settings from the sandboxed build (" + source.string() + ")");
}

}  // namespace settings
