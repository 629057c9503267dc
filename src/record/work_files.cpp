/*
 * Names, checks, places and clears the work files of recordings. A recording's hidden path comes
 * from partial_path. When it is done, place checks it through own_partial and hands it to
 * place_new, which moves it to the wanted name or the first free numbered one.
 * clean_abandoned_partials applies the same steps to what it finds in a folder: a finished
 * recording gets its index moved to the front and is placed, while scratch copies are deleted. The
 * file names carry all the state, so the prefixes and the name tests must agree.
 */
#include "record/work_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "record/faststart.hpp"
#include "diag/diag.hpp"
#include "util/never_over.hpp"

namespace fs = std::filesystem;

namespace record {

namespace {

// The length comes from the high bits of the first byte: 0xE2 >> 4 is 14, so three bytes. Gives 0
// for a bad first byte, a sequence cut off by the end, or a following byte not of the form
// 10xxxxxx; `i` must be inside `s`.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
  }
  return n;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto n = utf8_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The file name as text; bytes that are not UTF-8 become U+FFFD.
std::string name_text(const fs::path& path) {
  if (!path.has_filename()) return {};
  std::string raw = path.filename().string();
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    auto n = utf8_length(raw, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is given up, so a valid character right after a bad byte is kept.
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

IoError from(const never_over::Error& e) {
  return IoError{e.text, e.sys_errno, e.kind == never_over::ErrorKind::AlreadyExists};
}

// A trim or GIF target: 32 hexadecimal digits and an extension after the prefix.
bool job_target(std::string_view rest) {
  // The size test comes first because rest[32] is read next; 33 is 32 digits and the dot.
  if (rest.size() < 33 || rest[32] != '.') return false;
  for (std::size_t i = 0; i < 32; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(rest[i]))) return false;
  }
  return true;
}

// The work file of a recording whose writer finished: ".kinbolt-partial-{name}.mp4" that is
// neither a scratch nor a job's target, holding one index and its pictures.
bool finished_recording(const fs::path& path, std::string_view name) {
  // Both scratch prefixes begin with PARTIAL_PREFIX as well, so without this test "mix-a.mp4"
  // would pass as a recording's name.
  if (name.starts_with(MIX_PREFIX) || name.starts_with(INDEX_PREFIX)) return false;
  auto rest = name.substr(PARTIAL_PREFIX.size());
  if (rest.empty() || !rest.ends_with(".mp4") || job_target(rest)) return false;
  return faststart::has_index(path);
}

}  // namespace

fs::path partial_path(const fs::path& final_path) {
  return final_path.parent_path() / (std::string(PARTIAL_PREFIX) + name_text(final_path));
}

fs::path scratch_beside(const fs::path& work_file, std::string_view prefix) {
  std::string name = name_text(work_file);
  // With MIX_PREFIX, ".kinbolt-partial-a.mp4" becomes ".kinbolt-partial-mix-a.mp4", not a name
  // with two prefixes.
  if (name.starts_with(PARTIAL_PREFIX)) name.erase(0, PARTIAL_PREFIX.size());
  return work_file.parent_path() / (std::string(prefix) + name);
}

std::expected<UniqueFd, IoError> own_partial(const fs::path& work_file) {
  auto fd = platform::open_no_follow(work_file);
  if (!fd) return std::unexpected(IoError{fd.error()});
  // The status is asked of the open descriptor, not of the path, so it describes the very file
  // that is returned.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    int e = errno;
    return std::unexpected(IoError{std::strerror(e), e});
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{"not a plain file"});
  // With a second hard link, rewriting the contents would change them under the other name too.
  if (st.st_nlink != 1) return std::unexpected(IoError{"the file has another name as well"});
  return std::move(*fd);
}

std::expected<fs::path, IoError> place(const fs::path& work_file, const fs::path& final_path) {
  if (auto owned = own_partial(work_file); !owned) return std::unexpected(owned.error());
  auto used = place_new(work_file, final_path);
  if (!used) return used;
  if (*used != final_path) {
    diag::log("a file took the recording's name while it recorded; saved as " + used->string() + " instead");
  }
  return used;
}

std::expected<fs::path, IoError> place_new(const fs::path& source, const fs::path& wanted) {
  // A bare file name has no parent, and the current folder stands in for it.
  fs::path folder = wanted.has_parent_path() ? wanted.parent_path() : fs::path(".");
  auto candidates = never_over::names(folder, name_text(wanted), never_over::parenthesised_rule);
  auto moved = never_over::move_to_first_free(source, candidates);
  if (!moved) return std::unexpected(from(moved.error()));
  return *moved;
}

Cleaned clean_abandoned_partials(const fs::path& captures_folder) {
  Cleaned cleaned;
  // Names first: placing and rewriting change the folder while it is read.
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(captures_folder, ec);
  if (ec) return cleaned;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // A name that is not UTF-8 is left out here, so such a file is neither placed nor deleted.
    if (valid_utf8(name) && name.starts_with(PARTIAL_PREFIX)) names.push_back(std::move(name));
  }
  // Scratch copies first, so that a recording's rewrite does not count its own old scratch.
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& n) { return n.starts_with(MIX_PREFIX) || n.starts_with(INDEX_PREFIX); });
  for (const auto& name : names) {
    fs::path path = captures_folder / name;
    if (finished_recording(path, name)) {
      // The index moves while the file still has its hidden name; afterwards the final name shows
      // the rewritten file.
      faststart::index_to_front(path);
      auto final_path = captures_folder / name.substr(PARTIAL_PREFIX.size());
      if (auto used = place(path, final_path)) {
        diag::log("placed a recording whose saving was cut short: " + used->string());
        ++cleaned.placed;
        continue;
      }
    }
    std::error_code rm;
    // symlink_status looks at a link itself, so a link is removed and not its target. Directories
    // stay, and a file counts only when remove took it away.
    if (!fs::is_directory(fs::symlink_status(path, rm)) && fs::remove(path, rm) && !rm) ++cleaned.deleted;
  }
  return cleaned;
}

}  // namespace record
