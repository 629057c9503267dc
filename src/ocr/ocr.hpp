// Reading text out of pictures. The rules live here: the recognition scale, grouping lines into
// rows, joining rows into clipboard text (columns kept apart by tabs, covered areas bridged by a
// space), the counts, and the two process-wide signals that keep the background words index out
// of the way of the user's own requests. The reading itself is a platform service behind
// `Recognizer` (Tesseract on Linux). All recognition blocks: never call it on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ocr {

// A picture to read: RGBA, rows top to bottom, width * 4 bytes each.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// One recognised line, its box in pixels of the picture passed in (top-left origin).
struct Line {
  std::string text;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// One recognised word; `line` is the position of the recogniser's line it came from.
struct Word {
  std::string text;
  std::uint64_t line = 0;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};
nlohmann::ordered_json to_json(const Word& word);

// A covered (redacted) rectangle in pixels of the picture.
struct Covered {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};
// {"x","y","w","h"} (all required, none twice, other keys ignored) or [x, y, w, h].
std::expected<Covered, std::string> covered_from_json(const nlohmann::json& value);

struct Read {
  std::string text;
  std::uint64_t lines = 0;
  std::uint64_t characters = 0;
};

struct NoReader {};
struct Failed {
  std::string text;
};
using OcrError = std::variant<NoReader, Failed>;
std::string error_text(const OcrError& error);

// Recognitions the user is waiting for; the words index's reader pauses while it is not 0.
inline std::atomic<std::uint64_t> ASKED{0};
// Set once the start-up warm-up has finished, whether it worked or not.
inline std::atomic<bool> WARMED{false};

// The platform's recogniser. Both calls are blocking and reentrant.
class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Lines in the recogniser's order, boxes in the caller's pixels.
  virtual std::expected<std::vector<Line>, OcrError> lines(const Picture& picture) = 0;
  // Words in line order, then text order, boxes in the caller's pixels.
  virtual std::expected<std::vector<Word>, OcrError> words(const Picture& picture) = 0;
  // Lets go of what it keeps loaded between readings; the next reading loads it again.
  virtual void let_go_idle() {}
};

// Set once at start-up (Tesseract in the application); tests may give their own.
void set_recognizer(std::shared_ptr<Recognizer> recognizer);
std::shared_ptr<Recognizer> recognizer();

// The recognition scale: 2 under 1600 pixels on the longer side, else 1; at most 8192 / longer.
double scale_factor(std::uint32_t width, std::uint32_t height);

struct Scaled {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};
// The picture resized by the factor (triangle filter, sizes rounded half away from zero); a
// factor of 1 keeps it as it is. Fails when the bytes do not match the size.
std::expected<Scaled, OcrError> scaled(const Picture& picture, double factor);

// The words of a text: runs of characters that are not white space, each with its start and
// length counted in UTF-16 units (as recognisers count ranges).
struct WordRange {
  std::string word;
  std::size_t start = 0;
  std::size_t length = 0;
};
std::vector<WordRange> word_ranges(std::string_view text);

// Lines grouped into rows, top to bottom, each row left to right; blank lines dropped.
std::vector<std::vector<Line>> rows(std::vector<Line> lines);

// Whether covered rectangles bridge the gap between two neighbouring lines of a row.
bool fills(const std::vector<Covered>& covered, const Line& a, const Line& b);

// Rows into text: a row's lines joined by a tab (a space where covered areas bridge them), rows
// by line feeds.
std::string join(const std::vector<std::vector<Line>>& rows, const std::vector<Covered>& covered);

// Non-blank lines and non-white-space characters of a text.
Read summary(std::string_view text);

// Reads a picture into clipboard text with its counts. An empty or short picture reads as
// nothing. Counts itself in ASKED while it runs.
std::expected<Read, OcrError> recognize(const Picture& picture, const std::vector<Covered>& covered);

// One reading of the built-in picture; gives how long it took.
std::expected<std::chrono::milliseconds, OcrError> warm_up(Recognizer& recognizer);

// The start-up step: a thread that waits a little, warms the recogniser up, lets go of its idle
// engine, sets WARMED and logs the outcome.
void start_warm_up();

}  // namespace ocr
