#include "commands/player_commands.hpp"

#include "diag/diag.hpp"
#include "library/paths.hpp"
#include "platform/trash.hpp"
#include "player/player.hpp"
#include "webshell/windows.hpp"

namespace commands::player_page {
namespace {
Outcome fail(std::string text) { return std::unexpected(Failure(std::move(text))); }
}  // namespace

Outcome player_open(const Call& call) {
  auto file = history::file(call.args.string("path"));
  if (!file) return fail(file.error());
  auto opened = open_window_from_a_page(
      [path = *file]() -> std::expected<void, std::string> {
        auto shown = player::open(path);
        if (!shown) diag::log("the player did not open: " + shown.error());
        return shown;
      },
      "the player");
  if (!opened) return fail(opened.error());
  return {};
}

Outcome player_file(const Call&) {
  auto file = player::player_file();
  if (!file) return Answer(nullptr);
  return Answer(player::to_json(*file, player::stream_url(file->path)));
}

Outcome player_there(const Call&) { return Answer(player::there()); }

// Moves the file shown to the Trash. The player is told to let go of it (`player-gone`) and the
// history window that the library changed.
Outcome player_trash(const Call& call) {
  auto path = call.args.string("path");
  auto trashed = blocking([&path]() -> std::expected<void, std::string> {
    auto file = history::file(path);
    if (!file) return std::unexpected(file.error());
    bool shown = player::showing(*file);
    if (auto moved = platform::move_to_trash(*file); !moved) return std::unexpected(moved.error());
    diag::log("history: deleted " + diag::lossy_utf8(file->string()));
    if (shown) webshell::windows::emit_to(player::WINDOW_LABEL, "player-gone", nullptr);
    return {};
  });
  if (!trashed) return fail(trashed.error());
  if (!*trashed) return fail(trashed->error());
  webshell::windows::emit_to("history", "history-changed", nullptr);
  return {};
}

}  // namespace commands::player_page
