#include <fmt/format.h>
#include <malloc.h>

#include <thread>

#include "diag/diag.hpp"
#include "ocr/ocr.hpp"
#include "platform/decoders/decoders.hpp"
#include "util/threads.hpp"

namespace ocr {

namespace {

#include "ocr/warm_picture.inc"

constexpr std::chrono::seconds WARM_UP_DELAY{3};
// The decoder wants a bound; the picture (640 × 200) is far below it.
constexpr std::size_t WARM_PICTURE_LIMIT = 64u << 20;

}  // namespace

std::expected<std::chrono::milliseconds, OcrError> warm_up(Recognizer& reader) {
  auto picture = platform::decoders::png(std::span(warm_picture_png), WARM_PICTURE_LIMIT);
  if (!picture) return std::unexpected(Failed{"the warm-up picture: " + picture.error()});
  auto started = std::chrono::steady_clock::now();
  auto lines = reader.lines(Picture{picture->width, picture->height, picture->pixels});
  if (!lines) return std::unexpected(lines.error());
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

void start_warm_up() {
  threads::spawn_detached("text warm-up", [] {
    std::this_thread::sleep_for(WARM_UP_DELAY);
    auto reader = recognizer();
    auto took =
        reader ? warm_up(*reader) : std::expected<std::chrono::milliseconds, OcrError>(std::unexpected(NoReader{}));
    // The reading has brought the language data and the code into memory; the engine itself
    // (some 20 MB) is loaded again by the first text capture, in tens of milliseconds, rather
    // than held by a tray program at rest.
    if (reader) reader->let_go_idle();
    // The reading, like the rest of the start, leaves freed memory spread over the heaps of the
    // threads that used it; glibc keeps it unless asked. This is the start's last step.
    malloc_trim(0);
    WARMED.exchange(true);
    if (took) {
      diag::log(fmt::format("text reader ready in {} ms", took->count()));
    } else {
      diag::log("text reader not ready: " + error_text(took.error()));
    }
  });
}

}  // namespace ocr
