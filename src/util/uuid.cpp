/*
 * Draws 16 random bytes, sets the version and variant bits, and writes them as hex in groups of 8,
 * 4, 4, 4 and 12 digits.
 */
#include "util/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

namespace uuid {

std::string v4() {
  std::array<std::uint8_t, 16> b{};
  // The kernel's generator; 16 bytes come whole once it is seeded.
  if (getrandom(b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<std::uint8_t>(rd());
  }
  // The version digit becomes 4, and the digit that opens the fourth group becomes 8, 9, a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(HEX[b[i] >> 4]);
    out.push_back(HEX[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace uuid
