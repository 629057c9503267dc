/*
 * Copies bytes into a sealed in-memory file and then works on its descriptor with plain system
 * calls, to show that the contents are exact and that writing, resizing and further sealing fail.
 * A separate test covers the size arithmetic for picture frames.
 */
#include "util/sealed_bytes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "webshell/extension/frame_message.hpp"

TEST(SealedBytes, HoldsACopyThatNoOneCanChange) {
  // 12305 bytes is no multiple of 4096, so a size rounded up to whole pages would show.
  std::vector<std::uint8_t> bytes(3 * 4096 + 17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  auto sealed = sealed_bytes::copy_of(bytes);
  ASSERT_TRUE(sealed) << sealed.error();
  int fd = sealed->fd.get();
  EXPECT_EQ(sealed->size, bytes.size());

  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), bytes.size());
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // The seals a receiving page's process asks for are all there.
  int seals = fcntl(fd, F_GET_SEALS);
  // Masking allows seals beyond the required ones.
  EXPECT_EQ(seals & webshell::extension::REQUIRED_SEALS, webshell::extension::REQUIRED_SEALS);

  void* at = mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(at, MAP_FAILED);
  EXPECT_EQ(std::vector<std::uint8_t>(static_cast<std::uint8_t*>(at), static_cast<std::uint8_t*>(at) + bytes.size()),
            bytes);
  munmap(at, bytes.size());

  // Neither written, nor resized, nor unsealed, by anyone who holds the descriptor.
  EXPECT_EQ(mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_EQ(pwrite(fd, "x", 1, 0), -1);
  EXPECT_NE(ftruncate(fd, 0), 0);
  EXPECT_NE(ftruncate(fd, static_cast<off_t>(bytes.size()) * 2), 0);
  // F_SEAL_SEAL is what makes adding a seal fail, even one that would only restrict more.
  EXPECT_NE(fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE), 0);
  // The copy is its own: the source may change after.
  auto first = bytes[0];
  bytes[0] = static_cast<std::uint8_t>(first + 1);
  std::uint8_t read_back = 0;
  ASSERT_EQ(pread(fd, &read_back, 1, 0), 1);
  EXPECT_EQ(read_back, first);
}

// An empty input is an error, not a descriptor of size 0.
TEST(SealedBytes, RefusesNothing) { EXPECT_FALSE(sealed_bytes::copy_of({})); }

TEST(FrameMessage, FrameBytesAreAPicturesOrNone) {
  using webshell::extension::frame_bytes;
  EXPECT_EQ(frame_bytes(1920, 1080), 1920ull * 1080 * 4);
  // The product is 2^32, one more than 32 bits can hold.
  EXPECT_EQ(frame_bytes(32768, 32768), 32768ull * 32768 * 4);  // no overflow
  EXPECT_EQ(frame_bytes(0, 1080), 0u);
  EXPECT_EQ(frame_bytes(1920, 0), 0u);
  // The limit of 32768 holds for each side, however small the product.
  EXPECT_EQ(frame_bytes(32769, 1), 0u);
}
