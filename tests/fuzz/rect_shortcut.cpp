// The selection rectangle a page sends (JSON) and the accelerator texts of the settings.
#include <cmath>

#include "capture/frame.hpp"
#include "fuzz_support.hpp"
#include "shell/hotkeys.hpp"

// Gives the same bytes to two independent readers: as JSON for a rectangle, which must come back
// equal after being written and read again, and as a shortcut, whose refusal must carry a text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = fuzz::text(data, size);
  // With exceptions off, malformed JSON gives a discarded value, and the shortcut check still
  // runs.
  auto value = nlohmann::json::parse(input, nullptr, false);
  if (!value.is_discarded()) {
    if (auto rect = capture::rect_from_json(value)) {
      fuzz::expect(capture::rect_from_json(capture::rect_to_json(*rect)) == rect, "a rectangle does not read back");
    } else {
      fuzz::expect_utf8(rect.error(), "the rectangle's refusal is not UTF-8");
    }
  }
  if (auto shortcut = hotkeys::parse(input)) {
    (void)hotkeys::describe(input);
  } else {
    fuzz::expect(!shortcut.error().empty(), "an empty refusal");
  }
  return 0;
}
