// The text module: Tesseract and Leptonica live in a shared module of their own
// (`kinbolt-ocr.so`), opened by the first reading (the start-up warm-up or a text capture), so
// that the application's start does not pay for them. reader.hpp is its front in the application.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "ocr/ocr.hpp"

namespace ocr::tesseract {

struct OcrModule {
  std::expected<std::vector<Line>, OcrError> (*lines)(const Picture& picture);
  std::expected<std::vector<Word>, OcrError> (*words)(const Picture& picture);
  void (*let_go_idle)();
};

inline constexpr const char* OCR_MODULE_FILE = "kinbolt-ocr.so";
inline constexpr const char* OCR_MODULE_ENTRY = "kinbolt_ocr_module";

// Inside the module: the engines the table points at.
namespace engine {
std::expected<std::vector<Line>, OcrError> lines(const Picture& picture);
std::expected<std::vector<Word>, OcrError> words(const Picture& picture);
// Lets go of the idle engines.
void let_go_idle();
}  // namespace engine

}  // namespace ocr::tesseract
