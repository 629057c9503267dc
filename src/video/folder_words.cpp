/*
 * Collects the real folder names of a path, made valid UTF-8, and joins the last two.
 */
#include "video/folder_words.hpp"

#include <vector>

#include "diag/diag.hpp"

namespace player {

std::string folder_words(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path.parent_path().relative_path()) {
    auto text = part.string();
    if (text.empty() || text == "." || text == "..") continue;
    names.push_back(diag::lossy_utf8(text));
  }
  std::string words;
  // For /a/b/c/x.gif there are three names, so it starts at 1 and gives "b › c".
  for (std::size_t i = names.size() >= 2 ? names.size() - 2 : 0; i < names.size(); ++i) {
    if (!words.empty()) words += " › ";
    words += names[i];
  }
  return words;
}

}  // namespace player
