// Picture decoders over the format libraries: libspng, TurboJPEG, giflib, libwebp and libtiff.
// Each turns the whole file's bytes into packed 8-bit RGBA and fails with the library's own
// description. `limit` bounds the bytes the decoded picture may take; a picture that would need
// more is refused before its pixels are allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "capture/frame.hpp"

namespace platform::decoders {

using Bytes = std::span<const std::uint8_t>;
using Decoded = std::expected<capture::Frame, std::string>;

// Any colour type and bit depth, transparency chunks applied.
Decoded png(Bytes bytes, std::size_t limit);
Decoded jpeg(Bytes bytes, std::size_t limit);
// The first frame, drawn on the file's logical screen (transparent where it leaves gaps).
Decoded gif(Bytes bytes, std::size_t limit);
Decoded webp(Bytes bytes, std::size_t limit);
// The first directory, top row first.
Decoded tiff(Bytes bytes, std::size_t limit);

}  // namespace platform::decoders
