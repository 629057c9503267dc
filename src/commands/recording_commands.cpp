/*
 * Turns command calls into operations on the shared recorder, the border and the system's
 * microphone settings, and turns their results into an Outcome. Starting, restarting, stopping and
 * discarding go through blocking(); the other handlers call their operation directly. A blocking()
 * result has two layers of failure, the outer one from blocking() itself and the inner one from
 * the operation, so the outer is tested before the inner is read.
 */
#include "commands/recording_commands.hpp"

#include "commands/recording_start.hpp"
#include "commands/recording_stop.hpp"
#include "diag/diag.hpp"
#include "record/border.hpp"
#include "record/recorder_bar.hpp"

namespace commands::recording_cmd {

namespace {
Outcome refuse(std::string text) { return std::unexpected(Failure(std::move(text))); }

// Drops the success value, for commands whose caller needs to know only that the step worked.
template <class T>
Outcome answer_of(const std::expected<T, std::string>& done) {
  if (!done) return refuse(done.error());
  return {};
}
}  // namespace

Outcome commit_recording(const Call& call) {
  auto generation = call.args.u64("generation");
  auto rect = capture::rect_from_json(call.args.json("rect"));
  if (!rect) return refuse(invalid_args("rect", "commit_recording", rect.error()));
  // The lambda holds its own copies of both values, so it reads nothing from `call`.
  auto done = blocking([generation, rect = *rect] { return commands::commit_recording(recorder(), generation, rect); });
  if (!done) return refuse(done.error());
  return answer_of(*done);
}

Outcome restart_recording(const Call&) {
  auto done = blocking([] { return commands::restart_recording(recorder()); });
  if (!done) return refuse(done.error());
  return answer_of(*done);
}

Outcome stop_recording(const Call&) {
  auto done = blocking([] { return stop_recording_blocking(recorder()); });
  if (!done) return refuse(done.error());
  if (!*done) return refuse(done->error());
  return Answer(nlohmann::json(**done));
}

Outcome discard_recording(const Call&) {
  auto done = blocking([] { return throw_away_recording(recorder(), true); });
  if (!done) return refuse(done.error());
  return answer_of(*done);
}

Outcome recording_status(const Call&) { return Answer(to_json(commands::recording_status(recorder()))); }

Outcome toggle_recording_pause(const Call&) {
  return Answer(nlohmann::json(commands::toggle_recording_pause(recorder())));
}

Outcome recorder_dismiss_result(const Call& call) {
  return answer_of(commands::recorder_dismiss_result(recorder(), call.args.u64("sessionId")));
}

Outcome recorder_fit(const Call& call) {
  // The size is checked before the session; the fit then runs inside while_session, so it cannot
  // resize the bar for a different recording.
  auto size = recorder_bar::fitted_size(call.args.f64("width"), call.args.f64("height"));
  if (!size) return refuse(size.error());
  return answer_of(while_session(recorder(), call.args.u64("sessionId"),
                                 [&size] { return recorder_bar::fit(size->first, size->second); }));
}

Outcome border_info(const Call&) {
  auto area = border::info();
  // No border is a successful answer of JSON null, not a refusal.
  if (!area) return Answer(nlohmann::json(nullptr));
  return Answer(border::to_json(*area));
}

Outcome border_shape(const Call& call) {
  auto rects = hud_window::parse_shown(call.args.json("rects").dump());
  if (!rects) return refuse(invalid_args("rects", "border_shape", rects.error()));
  return answer_of(border::shape(call.caller.label, std::move(*rects)));
}

Outcome microphone_settings_open(const Call&) {
  auto s = start_world();
  auto opened = s.open_microphone_settings ? s.open_microphone_settings()
                                           : std::expected<void, std::string>(std::unexpected("no opener"));
  if (!opened) {
    // The detailed reason goes to the log only; the caller gets the fixed text that says where to
    // go by hand.
    diag::log("the system's microphone settings would not open: " + opened.error());
    return refuse(MICROPHONE_SETTINGS_TEXT);
  }
  return {};
}

}  // namespace commands::recording_cmd
