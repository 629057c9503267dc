// The settings store: the only way into settings.json in the configuration folder.
//
// There is no cached copy: every reader calls `load` when it needs a value. Every change is a
// read-modify-write under `commands::SETTINGS_SAVE_LOCK`, and it goes through `modify` (or, for
// writers that do more under the lock, a `SaveLock` with `load` and `save`). A file that cannot
// be read is never replaced behind the user's back: only the settings window's save, whose user
// submits the whole document, may replace it, and its bytes are kept as settings.json.unreadable.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "settings/document.hpp"

namespace commands {
// Held from the load to the end of the save of every read-modify-write of the settings file or
// of the storage secret. Taken before any other lock; `load` and `save` never take it.
extern std::mutex SETTINGS_SAVE_LOCK;
}  // namespace commands

namespace settings {

// Proof that the holder owns `commands::SETTINGS_SAVE_LOCK`, for as long as it lives. A holder
// that ends in a panic releases it while unwinding.
class SaveLock {
 public:
  SaveLock() : lock_(commands::SETTINGS_SAVE_LOCK) {}
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// A settings file above this size is not read: it counts as unreadable.
inline constexpr std::size_t MAX_SETTINGS_BYTES = 1024 * 1024;

// The path of settings.json; creates the configuration folder when it is missing.
std::expected<std::filesystem::path, std::string> settings_path();

// The stored document, or the defaults when the file is missing or cannot be used (leading
// byte-order marks are skipped). Never fails. A text that is not a valid document is logged,
// once for each different message in the life of the process.
Settings load();

// The settings path when the file exists, is UTF-8 text and does not read as a document.
std::optional<std::filesystem::path> unreadable_file();

enum class OverUnreadable {
  Refuse,   // a file that exists but does not read as a document is left alone; the save fails
  Replace,  // such a file is copied to settings.json.unreadable and replaced
};

// Writes the document unless the file already holds exactly its bytes. Gives true when the file
// was written, false when it was unchanged, or the system's error text. The new text goes to
// settings.json.tmp (always created new), is synced, and is renamed over settings.json after
// the old file was copied to settings.json.bak (or .unreadable when it did not read as a
// document; when that copy fails the save is refused with the copy's error and the file is
// left as it is); then the folder is synced. At every moment settings.json holds the old or
// the new document, whole.
std::expected<bool, std::string> save(const SaveLock& held, const Settings& settings, OverUnreadable over);

// What a change asks for: write the changed document, or leave the file as it is.
enum class Outcome { Write, Keep };

// The one read-modify-write entry point: takes the save lock, loads, lets `change` edit the
// document and saves it. Refuses, without calling `change`, when the file exists but cannot be
// read as a document, so a writer never replaces the user's file with defaults. An error from
// `change` is returned as it is and nothing is written. Gives what `save` gives (false also for
// `Outcome::Keep`).
std::expected<bool, std::string> modify(const std::function<std::expected<Outcome, std::string>(Settings&)>& change);

// Whether this process runs sandboxed (under Flatpak: FLATPAK_ID is set or /.flatpak-info exists).
bool sandboxed();

// The sandboxed build's settings file under the given home folder.
std::filesystem::path sandboxed_settings_path(const std::filesystem::path& home);

// At start-up, before the first read: when this build has no settings file yet and is not
// sandboxed itself, copies the sandboxed build's file. Never fails; its errors are logged.
void adopt_sandboxed_settings();

}  // namespace settings
