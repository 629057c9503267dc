// The user's languages and where their data is: the application's own, so that choosing what to
// offer needs no text engine loaded.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/tesseract/reader.hpp"

namespace ocr::tesseract {

namespace {

// Gives the Tesseract code for a locale, or an empty string when the language is not in the table.
// The text before the first "_", "." or "@" is looked up: "de_AT.UTF-8" gives "de" and so "deu",
// while "C.UTF-8" gives nothing.
std::string language_code(std::string_view locale) {
  auto cut = locale.find_first_of("_.@");
  auto lang = std::string(locale.substr(0, cut));
  static const std::map<std::string, std::string, std::less<>> CODES = {
      {"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"},     {"nl", "nld"},
      {"sv", "swe"}, {"da", "dan"}, {"nb", "nor"}, {"nn", "nor"}, {"no", "nor"}, {"fi", "fin"},     {"pl", "pol"},
      {"cs", "ces"}, {"sk", "slk"}, {"ru", "rus"}, {"uk", "ukr"}, {"ja", "jpn"}, {"zh", "chi_sim"}, {"ko", "kor"},
      {"tr", "tur"}, {"el", "ell"}, {"hu", "hun"}, {"ro", "ron"}, {"bg", "bul"}, {"hr", "hrv"},     {"sl", "slv"},
      {"ca", "cat"}, {"et", "est"}, {"lv", "lav"}, {"lt", "lit"}, {"he", "heb"}, {"ar", "ara"},     {"hi", "hin"},
      {"vi", "vie"}, {"id", "ind"}, {"th", "tha"}};
  if (auto it = CODES.find(lang); it != CODES.end()) return it->second;
  return {};
}

}  // namespace

std::filesystem::path data_dir() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

// Puts the LANGUAGE entries first, in their order, then the locale's language, and English last.
// With LANGUAGE "en:de" and LANG "fr_FR.UTF-8" as the only locale variable, the list grows to eng,
// deu, fra and ends as deu, fra, eng.
std::vector<std::string> wanted_languages() {
  std::vector<std::string> out;
  auto add = [&](std::string code) {
    if (!code.empty() && std::ranges::find(out, code) == out.end()) out.push_back(std::move(code));
  };
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string_view rest(list);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      add(language_code(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); value && *value) {
      add(language_code(value));
      // Only the first non-empty variable counts, even if it names no known language: LC_ALL=C
      // hides LANG.
      break;
    }
  }
  add("eng");
  // Moves English to the end, even when the user listed it first.
  std::erase(out, "eng");
  out.push_back("eng");
  return out;
}

}  // namespace ocr::tesseract
