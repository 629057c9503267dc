/*
 * Builds the history window's JSON from the folder listing, the size cache, the remembered links
 * and the editor's current file, and runs the delayed delete. The objects shared between calls
 * live in the registry, so manage_state comes before items, trash_capture and untrash_capture. A
 * delete checks the page's path, asks the neighbours whether the file is busy, holds it under the
 * trash lock and answers with the held file's name as the undo token. A detached thread passes the
 * held file to trash_now after TRASH_DELAY; the start-up sweep does the same for what earlier runs
 * left.
 */
#include "library/library.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "capture/output.hpp"
#include "diag/diag.hpp"
#include "library/paths.hpp"
#include "library/thumbnails.hpp"
#include "library/trash.hpp"
#include "util/main_thread.hpp"
#include "util/registry.hpp"
#include "util/threads.hpp"
#include "webshell/windows.hpp"

namespace history {
namespace fs = std::filesystem;

namespace {

struct NeighbourState {
  std::mutex mutex;
  Neighbours value;
};

// Compares the text of the components and does not touch the disk, so both paths should be
// canonical already; "/a//b" still equals "/a/b".
bool same_file(const fs::path& a, const fs::path& b) {
  return std::ranges::equal(a, b);  // component by component
}

}  // namespace

std::uint64_t LatestOnly::take() {
  std::lock_guard lock(mutex);
  return ++counter;
}

void set_neighbours(Neighbours neighbours) {
  auto& state = registry::get<NeighbourState>();
  std::lock_guard lock(state.mutex);
  state.value = std::move(neighbours);
}

// Before manage_state has run the answer is an empty set. The copy lets callers run the functions
// after the mutex is released.
Neighbours neighbours() {
  if (!registry::has<NeighbourState>()) return {};
  auto& state = registry::get<NeighbourState>();
  std::lock_guard lock(state.mutex);
  return state.value;
}

void manage_state() {
  registry::manage<Sizes>();
  registry::manage<Thumbnails>();
  registry::manage<trash::TrashLock>();
  registry::manage<links::Writing>();
  // The editor's picture opening shares this counter, so one that is already registered stays and
  // keeps its count.
  if (!registry::has<LatestOnly>()) registry::manage<LatestOnly>();
  registry::manage<NeighbourState>();
}

std::optional<fs::path> editor_path() {
  auto ask = neighbours().editor_capture;
  if (!ask) return std::nullopt;
  // The window query goes through main_thread::call; an empty result counts as no open editor, the
  // same as false.
  auto open = main_thread::call([] { return webshell::windows::exists("editor"); });
  if (!open || !*open) return std::nullopt;
  auto shown = ask();
  if (!shown) return std::nullopt;
  std::error_code ec;
  auto canonical = fs::canonical(*shown, ec);
  if (ec) return std::nullopt;
  return canonical;
}

nlohmann::ordered_json describe(const Listed& capture, Sizes& sizes, const std::vector<links::Entry>& remembered,
                                const std::optional<fs::path>& in_editor) {
  auto size = sizes.lookup(capture);
  auto link = links::find(remembered, capture.path, capture.stamp.len, capture.modified);
  nlohmann::ordered_json item;
  item["path"] = capture.path;
  item["name"] = capture.name;
  item["kind"] = kind_name(capture.kind);
  // An unknown size is sent as 0 by 0 with "sized" false, which tells it apart from a measured
  // one.
  item["width"] = size ? size->width : 0;
  item["height"] = size ? size->height : 0;
  item["bytes"] = capture.stamp.len;
  item["duration"] = size && size->duration ? nlohmann::ordered_json(*size->duration) : nlohmann::ordered_json(nullptr);
  item["sized"] = size.has_value();
  item["modified"] = capture.modified;
  item["link"] = link ? nlohmann::ordered_json(*link) : nlohmann::ordered_json(nullptr);
  item["in_editor"] = in_editor && same_file(*in_editor, fs::path(capture.path));
  return item;
}

std::expected<nlohmann::ordered_json, std::string> items() {
  auto listed = listing();
  if (!listed) return std::unexpected(listed.error());
  auto file = links::file();
  auto remembered = file ? links::load(*file) : std::vector<links::Entry>{};
  // Asked once for the whole list, since it involves the main thread and a path resolution.
  auto in_editor = editor_path();
  auto& sizes = registry::get<Sizes>();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  std::set<std::string> paths;
  for (const auto& capture : *listed) {
    out.push_back(describe(capture, sizes, remembered, in_editor));
    paths.insert(capture.path);
  }
  // Reached only after a successful listing; a failed one returns above and leaves the cache as it
  // was.
  sizes.prune(paths);
  return out;
}

std::expected<std::string, std::string> trash_capture(std::string_view path) {
  auto resolved = file(path);
  if (!resolved) return std::unexpected(resolved.error());
  auto near = neighbours();
  if (near.uploading && near.uploading(*resolved)) {
    return std::unexpected(std::string("That recording is being uploaded. Cancel the upload first."));
  }
  if (auto shown = editor_path(); shown && same_file(*shown, *resolved)) {
    return std::unexpected(std::string("That capture is open in the editor. Close it in the editor first."));
  }
  const auto t = trash::now_ms();
  // Asked before the hold, with the path the player knows; the event itself waits until the hold
  // has succeeded.
  const bool in_player = near.player_showing && near.player_showing(*resolved);
  auto& lock = registry::get<trash::TrashLock>();
  std::expected<fs::path, std::string> held;
  {
    // The lock covers the hold alone and is free again before the logging, the event and the
    // timer.
    std::lock_guard guard(lock.mutex);
    held = trash::hold(*resolved, t);
  }
  if (!held) return std::unexpected(held.error());
  diag::log("history: deleted " + diag::lossy_utf8(resolved->string()));
  if (in_player) webshell::windows::emit_to("player", "player-gone", nullptr);
  // The thread owns a copy of the held path and sleeps without the lock. If the process ends
  // during the wait, the file stays held for trash_leftovers in a later run.
  threads::spawn_detached("trash timer", [held = *held] {
    std::this_thread::sleep_for(TRASH_DELAY);
    trash::trash_now(registry::get<trash::TrashLock>(), held);
  });
  return diag::lossy_utf8(held->filename().string());
}

std::expected<void, std::string> untrash_capture(std::string_view token) {
  auto folder = output::capture_dir();
  if (!folder) return std::unexpected(folder.error().chain());
  auto back = trash::untrash(registry::get<trash::TrashLock>(), *folder, token);
  if (!back) return std::unexpected(back.error());
  return {};
}

void trash_leftovers() {
  auto folder = output::capture_dir();
  if (!folder) return;
  // Taken before the thread starts, so the sweep's cut-off does not move past deletes made in this
  // run while the thread is starting.
  const auto launch = trash::now_ms();
  threads::spawn_detached("held captures", [folder = *folder, launch] {
    for (const auto& held : trash::leftovers(folder, launch)) {
      trash::trash_now(registry::get<trash::TrashLock>(), held);
    }
  });
}

std::string folder_for_display(const fs::path& folder, const char* home) {
  std::string text = diag::lossy_utf8(folder.string());
  if (!home || !*home) return text;
  fs::path base(home);
  // Whole components are compared: with home "/home/me", "/home/me/Pictures" becomes "~/Pictures",
  // while "/home/media" is returned unchanged.
  auto [b, f] = std::ranges::mismatch(base, folder);
  // A trailing slash in HOME leaves an empty last component; it matches anything.
  if (b != base.end() && !(std::next(b) == base.end() && b->empty())) return text;
  fs::path rest;
  for (; f != folder.end(); ++f) rest /= *f;
  if (rest.empty()) return "~";
  return "~/" + diag::lossy_utf8(rest.string());
}

}  // namespace history
