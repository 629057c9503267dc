// The text module's one exported symbol.
#include "platform/tesseract/module.hpp"

namespace {

const ocr::tesseract::OcrModule TABLE{ocr::tesseract::engine::lines, ocr::tesseract::engine::words,
                                      ocr::tesseract::engine::let_go_idle};

}  // namespace

// The name must stay equal to OCR_MODULE_ENTRY, which the application passes when it opens the
// module; extern "C" keeps it unmangled.
extern "C" __attribute__((visibility("default"))) const ocr::tesseract::OcrModule* kinbolt_ocr_module() {
  return &TABLE;
}
