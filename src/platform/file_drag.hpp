// Dragging a file out of one of our windows into another application: the file travels as
// text/uri-list with the copy action and a picture under the pointer. The drag starts only
// while the left button is still down (a drag begun after the release would stick to the
// pointer). Main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/window_look.hpp"

namespace platform {

enum class DragEnd { Dropped, Cancel };
std::string_view drag_end_name(DragEnd end);  // "Dropped" or "Cancel"

// The drag icon: RGBA pixels, rows packed.
struct DragIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Starts the drag from the window and returns; `ended` is called once on the main thread when
// the drag is over: Dropped when a target took the file, Cancel when it was released over
// nothing or refused (the icon then slides back).
std::expected<void, std::string> start_file_drag(NativeWindow window, const std::filesystem::path& file,
                                                 const DragIcon& icon, std::function<void(DragEnd)> ended);

}  // namespace platform
