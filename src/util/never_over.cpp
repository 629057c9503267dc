/*
 * Moves a file to a name without replacing what is there, trying three ways in turn: an exclusive
 * rename, a hard link followed by removing the source, and a reserved empty file that is filled by
 * a copy or replaced by a rename. The search for a free name runs this move on one candidate after
 * another, and only an AlreadyExists error sends it to the next. The exclusive rename and the link
 * come in through Ops, so a caller can substitute them; the other steps call the system directly.
 */
#include "util/never_over.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diag/diag.hpp"

namespace never_over {
namespace fs = std::filesystem;

namespace {
// 32 MiB. A larger file skips the copy and is renamed over the reservation.
constexpr std::uintmax_t COPY_LIMIT_BYTES = 33554432;
constexpr const char* TAKEN_ON_THE_WAY = "the name was taken while the file was on its way";

// EEXIST gets its own kind because move_to_first_free goes on to another name for that kind alone.
Error sys_error(int err) {
  return Error{err == EEXIST ? ErrorKind::AlreadyExists : ErrorKind::System, std::strerror(err), err};
}

// System calls stop reading at the first NUL, so such a path would silently name a different file.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// Copies the whole of `in` into `out`; gives false on any failure.
bool copy_all(int in, int out) {
  // With null offsets, copy_file_range advances both files' own positions, so the plain loop below
  // carries on from wherever this one stopped.
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These codes say that the kernel or file system cannot copy this way; any other is a real
    // failure.
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return false;
    break;  // fall back to plain reads and writes
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the buffer, so the rest is offered again.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

std::expected<void, Error> remove_source(const fs::path& source) {
  if (::unlink(source.c_str()) != 0) return std::unexpected(sys_error(errno));
  return {};
}
}  // namespace

Ops system_ops() {
  return Ops{
      [](const char* from, const char* to) {
        // Both operations return 0 or the errno value itself, not -1, so the move can choose its
        // next step from the result.
        return ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
      },
      [](const char* from, const char* to) { return ::link(from, to) == 0 ? 0 : errno; },
  };
}

// Device and inode together identify a file. lstat does not follow a symbolic link, so a link put
// at the path does not count as the open file.
bool leads_to(const fs::path& path, int fd) {
  struct stat by_path{};
  struct stat by_fd{};
  if (::lstat(path.c_str(), &by_path) != 0 || ::fstat(fd, &by_fd) != 0) return false;
  return S_ISREG(by_path.st_mode) && by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
}

std::expected<void, Error> move_never_over(const fs::path& source, const fs::path& target) {
  return move_never_over(source, target, system_ops());
}

std::expected<void, Error> move_never_over(const fs::path& source, const fs::path& target, const Ops& ops) {
  if (has_nul(source) || has_nul(target)) {
    return std::unexpected(Error{ErrorKind::InvalidInput, "a path with a NUL in it"});
  }
  // Taken before anything moves: the size decides whether to copy, and the modification time is
  // carried over to the copy.
  struct stat st{};
  if (::lstat(source.c_str(), &st) != 0) return std::unexpected(sys_error(errno));
  auto size = static_cast<std::uintmax_t>(st.st_size);

  int err = ops.rename_noreplace(source.c_str(), target.c_str());
  if (err == 0) return {};
  // Only "not supported" answers lead to the next way. Any other error, an existing target
  // included, ends the move.
  if (err != ENOTSUP && err != EOPNOTSUPP && err != EINVAL) return std::unexpected(sys_error(err));

  // The volume has no exclusive rename: a hard link refuses an existing name too.
  err = ops.link(source.c_str(), target.c_str());
  if (err == 0) return remove_source(source);
  // Other link errors fall through, since a volume may simply have no hard links.
  if (err == EEXIST) return std::unexpected(sys_error(err));

  // Neither: reserve the name exclusively, then fill the reservation.
  int reservation = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (reservation < 0) return std::unexpected(sys_error(errno));

  if (size <= COPY_LIMIT_BYTES) {
    bool copied = false;
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
      copied = copy_all(in, reservation);
      ::close(in);
      if (copied) {
        // UTIME_OMIT leaves the access time alone; only the modification time is set, and failing
        // to set it does not spoil the copy.
        timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        (void)::futimens(reservation, times);
        // The source is removed next, so the copy must be on disk first.
        copied = ::fsync(reservation) == 0;
      }
    }
    if (copied) {
      // Another process may have replaced the name during the copy. If so, the source stays and
      // the move reports the name as taken.
      bool ours = leads_to(target, reservation);
      ::close(reservation);
      if (!ours) return std::unexpected(Error{ErrorKind::AlreadyExists, TAKEN_ON_THE_WAY});
      return remove_source(source);
    }
  }

  (void)::ftruncate(reservation, 0);
  // Reached when the file is too large or its copy failed. A plain rename replaces whatever has
  // the name, so first confirm that the name still leads to the reservation.
  if (!leads_to(target, reservation)) {
    ::close(reservation);
    return std::unexpected(Error{ErrorKind::AlreadyExists, TAKEN_ON_THE_WAY});
  }
  if (::rename(source.c_str(), target.c_str()) == 0) {
    ::close(reservation);
    return {};
  }
  int rename_err = errno;
  // The empty reservation is removed only while the name still leads to it, so a file put there by
  // someone else is kept.
  if (leads_to(target, reservation)) ::unlink(target.c_str());
  ::close(reservation);
  return std::unexpected(sys_error(rename_err));
}

Names::Names(fs::path folder, std::string name, Rule rule)
    : folder_(std::move(folder)), name_(std::move(name)), rule_(std::move(rule)) {
  fs::path p(name_);
  // A name that begins with a dot and has no other dot has no extension.
  auto dot = name_.rfind('.');
  // "shot.png" splits into "shot" and ".png", "a.tar.gz" into "a.tar" and ".gz", and ".profile"
  // stays whole with an empty extension.
  if (dot == std::string::npos || dot == 0) {
    stem_ = diag::lossy_utf8(name_);
  } else {
    stem_ = diag::lossy_utf8(name_.substr(0, dot));
    ext_ = name_.substr(dot);
  }
}

// Candidate 0 is the name byte for byte. Numbering then starts at 2, so i = 1 asks the rule for
// number 2, with the stem converted to UTF-8.
fs::path Names::at(int i) const {
  if (i == 0) return folder_ / name_;
  return folder_ / rule_(stem_, i + 1, ext_);
}

Names names(fs::path folder, std::string name, Rule rule) {
  return Names(std::move(folder), std::move(name), std::move(rule));
}

std::expected<fs::path, Error> move_to_first_free(const fs::path& source, const Names& candidates) {
  return move_to_first_free(source, candidates, system_ops());
}

// No candidate is tested for existence beforehand: the move itself finds out, so a name taken in
// between just leads to the next. The returned path is where the file ended up.
std::expected<fs::path, Error> move_to_first_free(const fs::path& source, const Names& candidates, const Ops& ops) {
  for (int i = 0; i < MAX_CANDIDATES; ++i) {
    auto candidate = candidates.at(i);
    auto moved = move_never_over(source, candidate, ops);
    if (moved) return candidate;
    if (moved.error().kind != ErrorKind::AlreadyExists) return std::unexpected(moved.error());
  }
  return std::unexpected(Error{ErrorKind::AlreadyExists, "every name for it is taken"});
}

// "shot", 2 and ".png" give "shot (2).png".
std::string parenthesised_rule(const std::string& stem, int number, const std::string& ext) {
  return stem + " (" + std::to_string(number) + ")" + ext;
}

// The same input gives "shot 2.png".
std::string spaced_rule(const std::string& stem, int number, const std::string& ext) {
  return stem + " " + std::to_string(number) + ext;
}

}  // namespace never_over
