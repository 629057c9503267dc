/*
 * Opens a path read-only while the kernel refuses a symbolic link as its last component, then
 * checks the open descriptor rather than the path again; failures come back as text.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::expected<UniqueFd, std::string> open_no_follow(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) return std::unexpected(std::string("a link, not a file"));
  return fd;
}

}  // namespace platform
