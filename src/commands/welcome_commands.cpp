#include "commands/welcome_commands.hpp"

#include "commands/capture_road.hpp"
#include "record/faststart.hpp"
#include "settings/store.hpp"
#include "diag/diag.hpp"
#include "shell/quit.hpp"
#include "shell/welcome.hpp"
#include "webshell/app.hpp"
#include "webshell/windows.hpp"

namespace commands::welcome_page {
namespace {
Outcome fail(std::string text) { return std::unexpected(Failure(std::move(text))); }
}  // namespace

Outcome welcome_state(const Call&) {
  welcome::WelcomeState state;
  if (auto stored = welcome::load(); stored && stored->resume) {
    welcome::save({stored->done, false});
    state.resumed = true;
  }
  state.allowed = welcome::screen_access().allowed();
  state.shortcut = settings::load().hotkeys.capture_area;
  return Answer(welcome::to_json(state));
}

Outcome welcome_allow(const Call&) {
  // The guide comes back after the restart that the grant needs.
  welcome::save(welcome::RESUME);
  auto& access = welcome::screen_access();
  access.request();
  if (auto opened = access.open_settings(); !opened) return fail("Couldn’t open Settings: " + opened.error());
  return {};
}

Outcome welcome_try(const Call&) {
  commands::trigger(session::Mode::Capture);
  return {};
}

Outcome welcome_reopen(const Call&) {
  auto go_ahead = commands::blocking(
      [] { return quit::confirm(quit::Leaving::Reopening) && quit::settle_recording(quit::Leaving::Reopening); });
  if (!go_ahead) return fail(go_ahead.error());
  if (!*go_ahead) {
    // The application stays: the recording guard's verdict and its hurry no longer hold.
    quit::RECORDING_SETTLED = false;
    record::faststart::HURRY = false;
    return fail("Kinbolt stayed open.");
  }
  welcome::save(welcome::RESUME);
  diag::log("welcome: reopening for Screen Recording to take effect");
  welcome::LEAVING = true;
  diag::note_clean_exit();
  // The loop ends after the final clean-up and the process starts again in place.
  webshell::request_restart();
  return {};
}

Outcome welcome_finish(const Call&) {
  welcome::save(welcome::FINISHED);
  if (webshell::windows::exists(welcome::WINDOW_LABEL)) (void)webshell::windows::close(welcome::WINDOW_LABEL);
  return {};
}

}  // namespace commands::welcome_page
