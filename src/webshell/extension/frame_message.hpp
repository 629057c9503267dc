// The message that hands an overlay page its display's frozen frame, shared by the core, which
// sends it, and the module the web process loads (frame_extension.cpp), which receives it.
//
// The frame does not travel as bytes. The core puts the RGBA pixels in a memory file sealed
// against writes and resizing (util/sealed_bytes) and sends the page a user message named
// FRAME_MESSAGE, its parameters FRAME_PARAMS (generation, display id, width, height) and its file
// list holding that one descriptor. In the web process the module takes it only for a page of the
// asset origin, only when the file's size is exactly width × height × 4 and it carries
// REQUIRED_SEALS; it reads the file into a new array of the page's script engine, closes the
// descriptor, and calls the page's FRAME_RECEIVER with
//   { generation, display, width, height, pixels: ArrayBuffer }.
// (The engine refuses, by ending the web process, an ArrayBuffer over memory it did not
// allocate, such as a mapping of the file: one copy in the web process is the price.) Nothing in
// this reaches the page that names a descriptor or a path.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string_view>

namespace webshell::extension {

inline constexpr std::string_view FRAME_MESSAGE = "kinbolt-frame";
inline constexpr const char* FRAME_PARAMS = "(tuuu)";
inline constexpr int REQUIRED_SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
inline constexpr std::string_view PAGE_ORIGIN = "kinbolt://localhost/";
inline constexpr const char* FRAME_RECEIVER = "__KINBOLT_FRAME__";
// No display is wider or taller.
inline constexpr std::uint32_t MAX_SIDE = 32768;

// The module's folder beside the executable (the engine loads every module of that folder), and
// the module in it.
inline constexpr const char* FOLDER = "webext";
inline constexpr const char* MODULE_FILE = "kinbolt-page.so";

struct FrameMessage {
  std::uint64_t generation = 0;
  std::uint32_t display = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The byte count of a frame of that size; 0 when either side is 0 or over MAX_SIDE.
constexpr std::uint64_t frame_bytes(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE) return 0;
  return std::uint64_t{width} * height * 4;
}

}  // namespace webshell::extension
