#include "util/sealed_bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sealed_bytes {

namespace {
std::unexpected<std::string> failed(const char* step) {
  return std::unexpected(std::string(step) + ": " + std::strerror(errno));
}
}  // namespace

int seals() { return F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE; }

std::expected<Sealed, std::string> copy_of(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("there are no bytes to seal"));
  UniqueFd fd(::memfd_create("kinbolt-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return failed("memfd_create");
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return failed("ftruncate");
  // Populated at once: one fault per page would cost more than the copy.
  void* at = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
  if (at == MAP_FAILED) return failed("mmap");
  std::memcpy(at, bytes.data(), bytes.size());
  // The write seal needs every writable mapping gone.
  ::munmap(at, bytes.size());
  if (::fcntl(fd.get(), F_ADD_SEALS, seals()) != 0) return failed("sealing");
  return Sealed{std::move(fd), bytes.size()};
}

}  // namespace sealed_bytes
