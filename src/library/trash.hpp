// Deleting with undo: a capture is first held in the hidden folder ".kinbolt-deleted" of its
// folder under "{milliseconds}-{name}" (that name is the undo token), and reaches the desktop
// Trash under its own name only later. One process-wide lock orders every move into holding,
// out of it and on to the Trash.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trash {

inline constexpr std::string_view HOLDING = ".kinbolt-deleted";

// Shared state: the lock every move into holding, back, and to the Trash is made under.
struct TrashLock {
  std::mutex mutex;
};

// Whether a name is "{digits}-{at least one character}"; gives the name to put back.
std::optional<std::string> held_name(std::string_view name);

// Milliseconds since 1970 (0 before 1970).
std::uint64_t now_ms();

// Moves the file into holding; gives the held path.
std::expected<std::filesystem::path, std::string> hold(const std::filesystem::path& path, std::uint64_t t);

// Moves a held file back under its own name, else "stem n.ext" (n = 2 …); gives the path used.
std::expected<std::filesystem::path, std::string> restore(const std::filesystem::path& held);

// The desktop Trash; "Couldn’t move it to the Trash: {why}".
std::expected<void, std::string> to_trash(const std::filesystem::path& path);

// Puts a held file back and moves it from there to the Trash, so the Trash shows its own name.
// When the Trash refuses it, it returns to holding.
std::expected<void, std::string> discard(const std::filesystem::path& held);

// The held files of a captures folder (regular files with a held name); never fails.
std::vector<std::filesystem::path> waiting(const std::filesystem::path& captures);

// Under the lock: a held file still there is discarded (a failure is logged).
void trash_now(TrashLock& lock, const std::filesystem::path& held);

// The files a start-up should sweep: held before `launch_ms` (later ones belong to deletions
// of this run, whose own timers are running).
std::vector<std::filesystem::path> leftovers(const std::filesystem::path& captures, std::uint64_t launch_ms);

// The put-back step of an undo, for a token from the page.
std::expected<std::filesystem::path, std::string> untrash(TrashLock& lock, const std::filesystem::path& captures,
                                                          std::string_view token);

}  // namespace trash
