// The application's side of the text module: a reading opens the module the first time and hands
// over to it. A module that cannot be opened is the reading's error.
#include <atomic>
#include <tuple>

#include "platform/modules.hpp"
#include "platform/tesseract/module.hpp"
#include "platform/tesseract/reader.hpp"

namespace ocr::tesseract {

namespace {

// The module calls these back in the program that opened it. Naming them here links them into
// every program that uses the module, so that opening it never fails on a missing symbol.
[[gnu::used]] const auto CALLED_BY_MODULE =
    std::make_tuple(&ocr::scale_factor, &ocr::scaled, &tesseract::data_dir, &tesseract::wanted_languages);

std::atomic<bool> g_opened{false};

std::expected<const OcrModule*, OcrError> ocr_module() {
  static const auto opened = []() -> std::expected<const OcrModule*, OcrError> {
    auto table = platform::modules::open(OCR_MODULE_FILE, OCR_MODULE_ENTRY);
    if (!table) return std::unexpected(Failed{"the text reader could not be loaded: " + table.error()});
    g_opened = true;
    return static_cast<const OcrModule*>(*table);
  }();
  return opened;
}

class TesseractRecognizer : public Recognizer {
 public:
  std::expected<std::vector<Line>, OcrError> lines(const Picture& picture) override {
    return tesseract::lines(picture);
  }
  std::expected<std::vector<Word>, OcrError> words(const Picture& picture) override {
    return tesseract::words(picture);
  }
  // Nothing is held before the module is open.
  void let_go_idle() override {
    if (g_opened) (*ocr_module())->let_go_idle();
  }
};

}  // namespace

std::expected<std::vector<Line>, OcrError> lines(const Picture& picture) {
  auto m = ocr_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->lines(picture);
}

std::expected<std::vector<Word>, OcrError> words(const Picture& picture) {
  auto m = ocr_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->words(picture);
}

std::shared_ptr<Recognizer> make_recognizer() { return std::make_shared<TesseractRecognizer>(); }

}  // namespace ocr::tesseract
