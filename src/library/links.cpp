/*
 * Ties upload links to file versions in a small JSON list. To remember a link, the file is
 * stamped, the list is reloaded under the Writing lock, the path's old entry is replaced, and the
 * result is swapped in by a rename. A lookup stamps the file again and searches a fresh load
 * without the lock, relying on the rename to show it a whole list. Once a capture's size or
 * modification second changes, its entry stops matching although it stays in the list.
 */
#include "library/links.hpp"

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "diag/diag.hpp"
#include "util/folders.hpp"

namespace links {
namespace fs = std::filesystem;

namespace {

// Falls back to the path as given when it cannot be resolved.
std::string canonical_text(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  return diag::lossy_utf8((ec ? path : canonical).string());
}

}  // namespace

std::optional<fs::path> file() {
  auto dir = folders::config_dir();
  if (!dir) return std::nullopt;
  return *dir / "links.json";
}

std::vector<Entry> load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  // The false turns parse exceptions off; bad JSON comes back as a discarded value, which the next
  // line tests.
  auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  if (!doc.contains("links")) return {};
  const auto& list = doc["links"];
  if (!list.is_array()) return {};
  std::vector<Entry> entries;
  for (const auto& item : list) {
    if (!item.is_object()) return {};
    auto path = item.find("path");
    auto url = item.find("url");
    auto bytes = item.find("bytes");
    auto modified = item.find("modified");
    // The size must be an unsigned integer, so -1 or 12.5 is refused, while the time may be
    // signed. One bad entry makes the whole file count as invalid.
    if (path == item.end() || !path->is_string() || url == item.end() || !url->is_string() || bytes == item.end() ||
        !bytes->is_number_unsigned() || modified == item.end() || !modified->is_number_integer()) {
      return {};
    }
    entries.push_back({path->get<std::string>(), url->get<std::string>(), bytes->get<std::uint64_t>(),
                       modified->get<std::int64_t>()});
  }
  return entries;
}

std::optional<FileStamp> stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  // The fraction of the second is dropped, as seconds_of does for the listing, so both sides
  // compare equal values.
  return FileStamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

std::optional<std::string> find(const std::vector<Entry>& entries, const std::string& path, std::uint64_t bytes,
                                std::int64_t modified) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->path == path && it->bytes == bytes && it->modified == modified) return it->url;
  }
  return std::nullopt;
}

std::optional<std::string> lookup(const fs::path& file, const fs::path& path) {
  auto now = stamp(path);
  if (!now) return std::nullopt;
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return find(load(file), diag::lossy_utf8(canonical.string()), now->bytes, now->modified);
}

void remember(Writing& writing, const fs::path& file, const fs::path& path, const std::string& url) {
  auto now = stamp(path);
  if (!now) return;
  Entry entry{canonical_text(path), url, now->bytes, now->modified};
  std::lock_guard lock(writing.mutex);
  auto entries = load(file);
  // Erasing and appending moves the path to the newest end. With 500 other entries the append
  // makes 501, and the oldest one at the front is dropped.
  std::erase_if(entries, [&](const Entry& e) { return e.path == entry.path; });
  entries.push_back(std::move(entry));
  if (entries.size() > MOST) entries.erase(entries.begin(), entries.end() - MOST);

  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    diag::log("could not remember a link: " + ec.message());
    return;
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    list.push_back({{"path", e.path}, {"url", e.url}, {"bytes", e.bytes}, {"modified", e.modified}});
  }
  nlohmann::ordered_json doc;
  doc["links"] = std::move(list);
  // The replace handler keeps dump from throwing on invalid UTF-8 in a string.
  std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // "links.json.tmp" sits beside the target, so the rename stays within one folder and replaces
  // the old list in one step.
  fs::path tmp = file;
  tmp.replace_extension("json.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Tested after close, because buffered output may fail only when it is flushed, for example on
    // a full disk. The old list is still untouched here.
    if (!out) {
      diag::log("could not remember a link: could not write " + diag::lossy_utf8(tmp.string()));
      return;
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) diag::log("could not remember a link: " + ec.message());
}

}  // namespace links
