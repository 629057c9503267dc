// UTF-8 text from outside bytes: page strings, request paths and headers, file names, file
// contents. Every such text is made valid here before it reaches JSON or the log, so that no
// outside byte sequence can make a JSON writer throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utf8 {

// Decodes one scalar value at i; gives its length, or 0 for an invalid sequence (overlong
// forms, surrogates, values above U+10FFFF, a cut sequence).
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp);

// Whether the bytes are valid UTF-8.
bool valid(std::string_view s);

// The text with every invalid sequence replaced by U+FFFD, one for each byte that starts none.
std::string lossy(std::string_view bytes);

// A short form of a text for echoing in an error: the text itself when it has at most
// `max_bytes` bytes, else its first bytes up to a character boundary and " … (N bytes)".
// The result is valid UTF-8 either way.
std::string prefix(std::string_view text, std::size_t max_bytes = 200);

}  // namespace utf8
