/*
 * Reserves a buffer and advises the kernel about huge pages before the caller first writes to it,
 * since pages are chosen when they are first touched.
 */
#include "util/huge_pages.hpp"

#include <sys/mman.h>

namespace huge_pages {

std::vector<std::uint8_t> reserved(std::size_t size) {
  std::vector<std::uint8_t> v;
  v.reserve(size);
  constexpr std::uintptr_t HUGE = 2u << 20;
  // Start rounds up and end rounds down, so the advice stays inside the buffer: 3 MiB reserved at
  // address 1 MiB gives 2 to 4 MiB, one huge page.
  const auto start = (reinterpret_cast<std::uintptr_t>(v.data()) + HUGE - 1) & ~(HUGE - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(v.data()) + size) & ~(HUGE - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  return v;
}

}  // namespace huge_pages
