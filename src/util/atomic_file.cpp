/*
 * Writes go to a fresh temporary name and reach the target only through the rename, so a failure
 * before that leaves the target untouched and removes the temporary file. The temporary file sits
 * in the target's folder because a rename cannot cross file systems.
 */
#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/uuid.hpp"

namespace atomic_file {
namespace {
std::string sys_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}
}  // namespace

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sys_error("could not open the folder", errno));
  int rc = ::fsync(fd);
  // The error is saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(sys_error("could not sync the folder", err));
  return {};
}

std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view bytes) {
  auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The random suffix keeps writers of the same target apart, and O_EXCL makes a clash fail
  // instead of sharing a file.
  auto temp = folder / ("." + path.filename().string() + ".tmp-" + uuid::v4().substr(0, 8));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(sys_error("could not create " + temp.string(), errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so `done` marks where the next one starts.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(sys_error("could not write " + temp.string(), err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The content must reach the disk before the rename; otherwise a crash could leave the target's
  // name on incomplete data.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(sys_error("could not sync " + temp.string(), err));
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(sys_error("could not replace " + path.string(), err));
  }
  (void)sync_folder(folder);
  // The new content is already in place, so a failed folder sync does not turn the write into an
  // error.
  return {};
}

}  // namespace atomic_file
