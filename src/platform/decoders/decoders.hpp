// Picture decoders over the format libraries: libspng, TurboJPEG, giflib, libwebp and libtiff.
// Each turns the whole file's bytes into packed 8-bit RGBA and fails with the library's own
// description. `limit` bounds the bytes the decoded picture may take; a picture that would need
// more is refused before its pixels are allocated, and so is one that `admit` (when given) refuses
// from its size: its error is then the decoder's error as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "capture/frame.hpp"

namespace platform::decoders {

using Bytes = std::span<const std::uint8_t>;
using Decoded = std::expected<capture::Frame, std::string>;
// Fills up to `size` bytes; gives how many were read (0 at the end), or -1 on an error.
using Reader = std::function<std::ptrdiff_t(std::uint8_t* into, std::size_t size)>;
// Asked with the picture's width and height once its header is read.
using Admit = std::function<std::expected<void, std::string>(std::uint32_t width, std::uint32_t height)>;

// Any colour type and bit depth, transparency chunks applied. From a reader the file is never
// held whole.
Decoded png(Bytes bytes, std::size_t limit, const Admit& admit = {});
Decoded png(const Reader& read, std::size_t limit, const Admit& admit = {});
Decoded jpeg(Bytes bytes, std::size_t limit, const Admit& admit = {});
// The first frame, drawn on the file's logical screen (transparent where it leaves gaps).
Decoded gif(Bytes bytes, std::size_t limit, const Admit& admit = {});
Decoded gif(const Reader& read, std::size_t limit, const Admit& admit = {});
Decoded webp(Bytes bytes, std::size_t limit);
// The first directory, top row first.
Decoded tiff(Bytes bytes, std::size_t limit);

}  // namespace platform::decoders
