// Bytes in an anonymous memory file sealed against any change (no write, no resize, no further
// seal), so that another process can be handed the descriptor and map the bytes itself, with
// no copy, knowing they stay as they were while it shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "util/unique_fd.hpp"

namespace sealed_bytes {

struct Sealed {
  UniqueFd fd;
  std::size_t size = 0;
};

// A new sealed memory file holding a copy of `bytes` (at least one byte). The error names the
// step that failed.
std::expected<Sealed, std::string> copy_of(std::span<const std::uint8_t> bytes);

// The seals `copy_of` puts on: what a receiver checks before it maps the file.
int seals();

}  // namespace sealed_bytes
