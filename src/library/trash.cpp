/*
 * Carries a deleted capture through its stages: hold moves it aside under a timed name, then
 * either untrash puts it back or trash_now sends it on. That name is the whole record, so a later
 * start can find what was left by reading the folder. Only trash_now and untrash take the lock
 * themselves; a caller of hold, restore or discard must already have it, and must not hold it when
 * calling those two, as the mutex is not recursive.
 */
#include "library/trash.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <system_error>

#include "diag/diag.hpp"
#include "platform/trash.hpp"
#include "util/never_over.hpp"

namespace trash {
namespace fs = std::filesystem;

namespace {

std::string system_error(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string system_error(const never_over::Error& e) {
  if (e.sys_errno != 0) return fmt::format("{} (os error {})", e.text, e.sys_errno);
  return e.text;
}

// lstat looks at the entry itself, so a link to a folder is not a real folder here.
bool is_real_folder(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_no_follow(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool still_there(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Gives none when the part before the first dash is empty, isn't all digits or doesn't fit 64
// bits; leftovers then passes the file over.
std::optional<std::uint64_t> held_time(std::string_view name) {
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::uint64_t t = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + dash, t);
  if (ec != std::errc() || end != name.data() + dash) return std::nullopt;
  return t;
}

}  // namespace

// Splits at the first dash, so dashes in the capture's own name survive: "1700-a-b.png" gives
// "a-b.png", while "1700-" and "-a.png" give none.
std::optional<std::string> held_name(std::string_view name) {
  auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(name.substr(dash + 1));
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<fs::path, std::string> hold(const fs::path& path, std::uint64_t t) {
  if (!path.has_parent_path()) return std::unexpected(std::string("that file has no folder"));
  fs::path holding = path.parent_path() / HOLDING;
  std::error_code ec;
  fs::create_directories(holding, ec);
  if (ec) return std::unexpected("Couldn’t delete it: " + system_error(ec));
  // create_directories accepts an existing link to a folder without an error, so the check must
  // follow it; without it the capture would be moved to wherever the link points.
  if (!is_real_folder(holding)) {
    return std::unexpected(
        std::string("Couldn’t delete it: .kinbolt-deleted in the captures folder is a link to another folder."));
  }
  if (!path.has_filename()) return std::unexpected(std::string("that is not a file"));
  fs::path held = holding / fmt::format("{}-{}", t, diag::lossy_utf8(path.filename().string()));
  if (auto moved = never_over::move_never_over(path, held); !moved) {
    return std::unexpected("Couldn’t delete it: " + system_error(moved.error()));
  }
  return held;
}

// Works from the path alone: for "shots/.kinbolt-deleted/1700-a.png" the grandparent "shots" is
// the destination and "a.png" the name. The parent's name isn't checked, so the caller must pass a
// path that really lies in holding.
std::expected<fs::path, std::string> restore(const fs::path& held) {
  fs::path holding = held.parent_path();
  if (holding.empty() || !holding.has_parent_path()) return std::unexpected(std::string("nowhere to put it back"));
  fs::path captures = holding.parent_path();
  if (!held.has_filename()) return std::unexpected(std::string("not a file"));
  auto name = held_name(held.filename().string());
  if (!name) return std::unexpected(std::string("not a deleted capture"));
  auto candidates = never_over::names(captures, *name, never_over::spaced_rule);
  auto moved = never_over::move_to_first_free(held, candidates);
  if (!moved) return std::unexpected("Couldn’t put it back: " + system_error(moved.error()));
  return *moved;
}

std::expected<void, std::string> to_trash(const fs::path& path) {
  auto moved = platform::move_to_trash(path);
  if (!moved) return std::unexpected("Couldn’t move it to the Trash: " + moved.error());
  return {};
}

std::expected<void, std::string> discard(const fs::path& held) {
  auto back = restore(held);
  // If the file can't be put back first, it goes to the Trash straight from holding, under its
  // timed name.
  if (!back) return to_trash(held);
  auto trashed = to_trash(*back);
  // Moving back to the exact held path keeps the undo token valid, even if restore had to pick a
  // numbered name. The result of this move is ignored; the caller gets the Trash's error.
  if (!trashed) (void)never_over::move_never_over(*back, held);
  return trashed;
}

std::vector<fs::path> waiting(const fs::path& captures) {
  std::vector<fs::path> found;
  fs::path holding = captures / HOLDING;
  if (!is_real_folder(holding)) return found;
  std::error_code ec;
  fs::directory_iterator it(holding, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error partway ends the walk but keeps the files already found.
    if (ec) break;
    const fs::path& path = it->path();
    if (is_regular_no_follow(path) && held_name(path.filename().string())) found.push_back(path);
  }
  return found;
}

void trash_now(TrashLock& lock, const fs::path& held) {
  std::lock_guard guard(lock.mutex);
  // Checked under the lock because an undo may have put the file back while this call waited; then
  // there is nothing left to do.
  if (!still_there(held)) return;
  if (auto done = discard(held); !done) diag::log("history: " + done.error());
}

std::vector<fs::path> leftovers(const fs::path& captures, std::uint64_t launch_ms) {
  std::vector<fs::path> older;
  for (auto& path : waiting(captures)) {
    auto t = held_time(path.filename().string());
    // Strictly older: with a launch at 5000, a file held at 4999 is swept and one held at 5000 is
    // left to this run.
    if (t && *t < launch_ms) older.push_back(path);
  }
  return older;
}

std::expected<fs::path, std::string> untrash(TrashLock& lock, const fs::path& captures, std::string_view token) {
  // The token becomes part of a path below, so it must be one plain file name: a slash could lead
  // out of holding, and a zero byte would cut the path short in system calls.
  if (token.find('/') != std::string_view::npos || token.find('\\') != std::string_view::npos ||
      token.find('\0') != std::string_view::npos || !held_name(token)) {
    return std::unexpected(std::string("not a deleted capture"));
  }
  fs::path held = captures / HOLDING / std::string(token);
  std::lock_guard guard(lock.mutex);
  // With the lock held, trash_now has either finished with this file or not begun, so the answer
  // can't change before restore runs.
  if (!still_there(held)) return std::unexpected(std::string("It's already in the Trash. Put it back from there."));
  auto back = restore(held);
  if (!back) return std::unexpected(back.error());
  diag::log("history: put back " + diag::lossy_utf8(back->string()));
  return back;
}

}  // namespace trash
