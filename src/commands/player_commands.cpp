#include "commands/player_commands.hpp"

#include "diag/diag.hpp"
#include "library/library.hpp"
#include "library/paths.hpp"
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

// Deletes the file shown as the history window does, so it can be put back for a while; the
// history window hears of it to drop the tile and offer the undo.
Outcome player_trash(const Call& call) {
  auto path = call.args.string("path");
  auto token = blocking([path] { return history::trash_capture(path); });
  if (!token) return fail(token.error());
  if (!*token) return fail(token->error());
  webshell::windows::emit_to("history", "history-changed", nullptr);
  webshell::windows::emit_to("history", "history-deleted", nlohmann::json{{"path", path}, {"token", **token}});
  return Answer(nlohmann::json(**token));
}

}  // namespace commands::player_page
