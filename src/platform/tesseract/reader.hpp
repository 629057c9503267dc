// Text recognition on Tesseract 5, in the text module (module.hpp) opened by the first reading. Engines are made on
// first use and kept for the next reading (an engine takes tens of milliseconds to load its language data); each
// reading holds one engine of its own, so readings on several workers run side by side. The languages are the user's
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) whose data is installed, with English as the last choice;
// none installed is `NoReader`. Tesseract's inversion stays on, so white text on a dark ground reads.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ocr/ocr.hpp"

namespace ocr::tesseract {

std::expected<std::vector<Line>, OcrError> lines(const Picture& picture);
std::expected<std::vector<Word>, OcrError> words(const Picture& picture);

// The recogniser the application installs.
std::shared_ptr<Recognizer> make_recognizer();

// Where the language data is looked for: TESSDATA_PREFIX, else the system's folder.
std::filesystem::path data_dir();
// The Tesseract codes of the user's languages, in order, English last; no repeats.
std::vector<std::string> wanted_languages();

}  // namespace ocr::tesseract
