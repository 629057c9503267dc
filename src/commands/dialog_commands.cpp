/*
 * Passes the dialog page's calls on to the dialogs module by the id of the dialog, and turns its
 * errors into failures the page can read. The fade handler instead acts on a window, found from
 * the caller's label.
 */
#include "commands/dialog_commands.hpp"

#include "platform/window_look.hpp"
#include "shell/dialogs.hpp"
#include "shell/hud_window.hpp"

namespace commands::dialog {

Outcome dialog_spec(const Call& call) {
  auto spec = dialogs::dialog_spec(call.args.u64("id"));
  if (!spec) return std::unexpected(Failure(spec.error()));
  return Answer(std::move(*spec));
}

Outcome dialog_shown(const Call& call) {
  if (auto shown = dialogs::dialog_shown(call.args.u64("id"), call.args.f64("height")); !shown) {
    return std::unexpected(Failure(shown.error()));
  }
  return {};
}

Outcome dialog_answer(const Call& call) {
  // Nothing comes back from this call, so the page gets an empty success whatever id or index it
  // sent.
  dialogs::dialog_answer(call.args.u64("id"), call.args.u64("index"));
  return {};
}

Outcome dialog_more(const Call& call) {
  if (auto opened = dialogs::dialog_more(call.args.u64("id")); !opened) return std::unexpected(Failure(opened.error()));
  return {};
}

Outcome hud_fade_out(const Call& call) {
  auto native = platform::native_window(call.caller.label);
  if (!native) return std::unexpected(Failure(native.error()));
  if (auto faded = hud_window::hud_fade_out(*native); !faded) return std::unexpected(Failure(faded.error()));
  return {};
}

}  // namespace commands::dialog
