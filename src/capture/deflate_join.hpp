// Raw deflate streams made apart and joined into one: each stream but the last is made non-final
// and closed on a byte boundary, and the Adler-32 sums of their bytes are combined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace deflate {

// Makes the raw deflate stream of `n` bytes at `d` non-final and closes it with an empty stored
// block, so that the next stream's blocks follow on a byte boundary. `d` has 16 spare bytes after
// `n`. Gives the new length, or none when the stream cannot be read or does not end at its last
// byte.
std::optional<std::size_t> make_joinable(std::uint8_t* d, std::size_t n);

// The Adler-32 of two byte runs one after the other, from their own sums and the second's length.
std::uint32_t adler32_combine(std::uint32_t a1, std::uint32_t a2, std::size_t len2);

}  // namespace deflate
