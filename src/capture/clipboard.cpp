/*
 * Puts pictures and text on the clipboard through one replaceable writer. A picture goes out as
 * PNG first and as raw pixels when the PNG cannot be made or is refused. Picture and text writes
 * that succeed raise CLIPBOARD.generation under CLIPBOARD.mutex, so a slow picture job can read
 * the number early and later give way if something newer was copied. The writer has its own mutex,
 * held just long enough to copy or replace the pointer.
 */
#include <utility>

#include "capture/output.hpp"
#include "diag/diag.hpp"

namespace output {

namespace {
std::mutex g_writer_mutex;
// Hands out a reference to the shared pointer itself, so callers hold g_writer_mutex for as long
// as they use it.
std::shared_ptr<ClipboardWriter>& writer_slot() {
  static std::shared_ptr<ClipboardWriter> writer;
  return writer;
}
std::shared_ptr<ClipboardWriter> writer() {
  std::lock_guard lock(g_writer_mutex);
  return writer_slot();
}
// Writes the PNG made for the picture; a clipboard that refuses it gets the pixels themselves,
// made by `pixels` only then.
std::expected<void, std::string> write_png_or_pixels(SharedPng png, const PixelsOf& pixels) {
  // This copy of the pointer keeps the writer alive through both attempts, even if
  // set_clipboard_writer replaces it meanwhile.
  auto w = writer();
  if (!w) return std::unexpected(std::string("there is no clipboard"));
  auto written = w->write_png(std::move(png));
  if (written) return written;
  diag::log("clipboard: PNG write refused, using TIFF");
  auto frame = pixels();
  if (!frame) return std::unexpected(frame.error());
  return w->write_pixels(*frame);
}
std::expected<void, std::string> write_png_or_pixels(const capture::Frame& frame, SharedPng png) {
  // Returning by value copies the whole frame, which happens only after the PNG was refused.
  return write_png_or_pixels(std::move(png), [&]() -> std::expected<capture::Frame, std::string> { return frame; });
}
// Lock, generation check, write and count of the writes that give way to a newer picture.
std::expected<Written, std::string> unless_newer(std::uint64_t generation,
                                                 const std::function<std::expected<void, std::string>()>& write) {
  // The lock spans check, write and count, so no other counted write can slip between them. If a
  // job read 7 and a text copy has since made it 8, the job gets Skipped and `write` is not run. A
  // failed write leaves the number alone.
  std::lock_guard lock(CLIPBOARD.mutex);
  if (CLIPBOARD.generation != generation) return Written::Skipped;
  auto written = write();
  if (!written) return std::unexpected(written.error());
  ++CLIPBOARD.generation;
  return Written::Written;
}
}  // namespace

void set_clipboard_writer(std::shared_ptr<ClipboardWriter> w) {
  std::lock_guard lock(g_writer_mutex);
  writer_slot() = std::move(w);
}

std::uint64_t clipboard_generation() {
  std::lock_guard lock(CLIPBOARD.mutex);
  return CLIPBOARD.generation;
}

// Takes no lock on CLIPBOARD and counts nothing; the callers here do both around it.
std::expected<void, std::string> write_clipboard(const capture::Frame& frame) {
  auto w = writer();
  if (!w) return std::unexpected(std::string("there is no clipboard"));
  auto png = capture::to_png(frame);
  if (!png) {
    diag::log("clipboard: PNG encode failed, using TIFF: " + png.error());
  } else {
    auto written = w->write_png(std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)));
    if (written) return {};
    diag::log("clipboard: PNG write refused, using TIFF");
  }
  return w->write_pixels(frame);
}

std::expected<void, std::string> to_clipboard(const capture::Frame& frame, SharedPng png) {
  std::lock_guard lock(CLIPBOARD.mutex);
  auto written = write_png_or_pixels(frame, std::move(png));
  if (written) ++CLIPBOARD.generation;
  return written;
}

std::expected<void, std::string> to_clipboard(const capture::Frame& frame) {
  std::lock_guard lock(CLIPBOARD.mutex);
  auto written = write_clipboard(frame);
  if (written) ++CLIPBOARD.generation;
  return written;
}

std::expected<void, std::string> text_to_clipboard(const std::string& text) {
  auto w = writer();
  if (!w) return std::unexpected(std::string("there is no clipboard"));
  std::lock_guard lock(CLIPBOARD.mutex);
  auto written = w->write_text(text);
  if (written) ++CLIPBOARD.generation;
  return written;
}

// Unlike text_to_clipboard this leaves the generation as it was, so a picture job that read its
// number before the link was written still goes ahead and replaces the link.
std::expected<void, std::string> link_to_clipboard(const std::string& link) {
  auto w = writer();
  if (!w) return std::unexpected(std::string("there is no clipboard"));
  std::lock_guard lock(CLIPBOARD.mutex);
  return w->write_text(link);
}

std::expected<Written, std::string> to_clipboard_unless_newer(const capture::Frame& frame, std::uint64_t generation) {
  return unless_newer(generation, [&] { return write_clipboard(frame); });
}

std::expected<Written, std::string> to_clipboard_unless_newer(const capture::Frame& frame, std::uint64_t generation,
                                                              std::vector<std::uint8_t> png) {
  // The PNG is captured by reference and moved out inside; unless_newer runs the lambda at most
  // once, so the bytes are not needed again.
  return unless_newer(generation, [&] {
    return write_png_or_pixels(frame, std::make_shared<const std::vector<std::uint8_t>>(std::move(png)));
  });
}

std::expected<Written, std::string> png_to_clipboard_unless_newer(std::vector<std::uint8_t> png, const PixelsOf& pixels,
                                                                  std::uint64_t generation) {
  return unless_newer(generation, [&] {
    return write_png_or_pixels(std::make_shared<const std::vector<std::uint8_t>>(std::move(png)), pixels);
  });
}

}  // namespace output
