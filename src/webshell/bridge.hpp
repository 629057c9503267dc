// The command bridge between pages and the core. JSON commands arrive through the script
// message handler "kinbolt" as {cmd, args} and are answered with {ok: value} or {err: value};
// raw bodies and raw answers go over the loopback lane (webshell/lane.hpp): fetch (POST) to
// <lane origin>/ipc/<command, URI-encoded> with the document's token, the arguments as JSON in
// the header x-kinbolt-args (ASCII: escape other characters as \uXXXX) and other x-… headers
// handed to the command; status 200 carries the answer (bytes, or JSON by its content type), 400
// the JSON error value. The caller is the web view whose document holds the token; the permission
// table is checked before any argument is read. Testing builds also keep the older path through
// the ipc:// scheme, with the same rules, as the benchmark's baseline.
//
// The shell's own commands (arguments in brackets; `label`, where given, must be the caller's):
//   plugin:event|listen {event, target?} → listener id. `target` absent or {kind: "Any"}: hears
//     the event sent to every window or to any label; a label, or {kind: …, label}, which must be
//     the page's own: hears events to every window and to that label.
//   plugin:event|unlisten {eventId}
//   plugin:window|show, hide, set_focus, close, destroy, internal_toggle_maximize,
//     start_dragging (from the last button press), is_fullscreen → bool, title → string,
//     set_title {value} — all on the calling window.
//   plugin:opener|open_url {url, with?}
// Events reach a page as window.__kinbolt_event(name, payload). The shell's own, sent to the
// window's label: "kinbolt://close-requested" (a page listening to it has taken over closing:
// the native close is prevented and the page destroys its window when it decides to),
// "kinbolt://focus" and "kinbolt://blur". A new document starts with no listeners.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"

namespace webshell::bridge {

// JSON text from a page made readable: invalid UTF-8 and lone surrogate escapes (a page's cut
// text can split a pair) become U+FFFD.
std::string repair_json_text(std::string_view text);

struct Message {
  std::string cmd;
  nlohmann::json args;  // object or null
};

// Reads a message {cmd, args}.
std::expected<Message, std::string> parse_message(std::string_view json_text);

// The reply a page's message receives: {"ok": value} or {"err": value}.
std::string reply_text(const commands::Outcome& outcome, std::string_view command);

// The shell's own commands ("plugin:event|listen", "plugin:window|close", …).
std::span<const commands::Command> shell_commands();

}  // namespace webshell::bridge
