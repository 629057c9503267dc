/*
 * Runs the video tools' page commands, passing errors on as refusals. A trim works off the calling
 * thread through blocking, then moves a player showing the source to the new file.
 */
#include "commands/video_commands.hpp"

#include "diag/diag.hpp"
#include "player/player.hpp"
#include "video/trim.hpp"
#include "video/working.hpp"

namespace commands::video_page {
namespace {
Outcome fail(std::string text) { return std::unexpected(Failure(std::move(text))); }
}  // namespace

Outcome video_work_cancel(const Call& call) {
  auto cancelled = video::cancel(call.args.string("path"));
  if (!cancelled) return fail(cancelled.error());
  return {};
}

Outcome video_trim(const Call& call) {
  auto path = call.args.string("path");
  double start = call.args.f64("start"), end = call.args.f64("end");
  bool replace = call.args.boolean("replace");
  auto trimmed = commands::blocking([=] { return trim::trim(path, start, end, replace); });
  if (!trimmed) return fail(trimmed.error());
  // The outer result covers the blocking call, this inner one the trim.
  if (!*trimmed) return fail(trimmed->error());
  // The player that shows the source moves on to the trimmed copy.
  auto reopened = open_window_from_a_page(
      [source = path, made = (*trimmed)->path]() -> std::expected<void, std::string> {
        if (!player::showing(source)) return {};
        return player::open(made);
      },
      "the player");
  // Only logged: the trimmed file exists, so the command still succeeds.
  if (!reopened) diag::log("the player did not open the trimmed video: " + reopened.error());
  // Going through text converts the result of to_json into the JSON type that Answer takes here.
  return Answer(nlohmann::json::parse(trim::to_json(**trimmed).dump()));
}

}  // namespace commands::video_page
