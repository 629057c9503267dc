#include <fmt/format.h>
#include <spng.h>

#include <thread>

#include "ocr/ocr.hpp"
#include "diag/diag.hpp"
#include "util/threads.hpp"

namespace ocr {

namespace {

#include "ocr/warm_picture.inc"

constexpr std::chrono::seconds WARM_UP_DELAY{3};

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

std::expected<Decoded, std::string> decode_png(const unsigned char* data, std::size_t size) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return std::unexpected(std::string("out of memory"));
  if (int e = spng_set_png_buffer(ctx.get(), data, size); e != 0) return std::unexpected(std::string(spng_strerror(e)));
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr); e != 0) return std::unexpected(std::string(spng_strerror(e)));
  std::size_t out_size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &out_size); e != 0) {
    return std::unexpected(std::string(spng_strerror(e)));
  }
  Decoded d{ihdr.width, ihdr.height, std::vector<std::uint8_t>(out_size)};
  if (int e = spng_decode_image(ctx.get(), d.rgba.data(), out_size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); e != 0) {
    return std::unexpected(std::string(spng_strerror(e)));
  }
  return d;
}

}  // namespace

std::expected<std::chrono::milliseconds, OcrError> warm_up(Recognizer& reader) {
  auto picture = decode_png(warm_picture_png, sizeof warm_picture_png);
  if (!picture) return std::unexpected(Failed{"the warm-up picture: " + picture.error()});
  auto started = std::chrono::steady_clock::now();
  auto lines = reader.lines(Picture{picture->width, picture->height, picture->rgba});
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
    WARMED.exchange(true);
    if (took) {
      diag::log(fmt::format("text reader ready in {} ms", took->count()));
    } else {
      diag::log("text reader not ready: " + error_text(took.error()));
    }
  });
}

}  // namespace ocr
