/*
 * Normalises ink codes both when the stored list is read and when an ink is added, leaving
 * `recent_inks` as stored until `note_ink` accepts a code and rewrites it.
 */
#include <algorithm>

#include "settings/document.hpp"

namespace settings {

std::optional<std::string> ink_code(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::string out = "#";
  for (char c : text.substr(1)) {
    if (c >= '0' && c <= '9') {
      out += c;
    } else if (c >= 'a' && c <= 'f') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'F') {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::vector<std::string> Image::inks() const {
  std::vector<std::string> out;
  for (const auto& entry : recent_inks) {
    auto code = ink_code(entry);
    if (!code || std::ranges::find(out, *code) != out.end()) continue;
    out.push_back(*code);
  }
  // Cutting after the filter keeps invalid or repeated entries from using up places.
  if (out.size() > MAX_RECENT_INKS) out.resize(MAX_RECENT_INKS);
  return out;
}

bool Image::note_ink(std::string_view text) {
  auto code = ink_code(text);
  if (!code) return false;
  auto list = inks();
  // Erasing first turns a repeat into a move: A, B, C with C noted becomes C, A, B.
  std::erase(list, *code);
  list.insert(list.begin(), *code);
  if (list.size() > MAX_RECENT_INKS) list.resize(MAX_RECENT_INKS);
  recent_inks = std::move(list);
  return true;
}

}  // namespace settings
