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

#include <cstddef>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "commands/dispatch.hpp"

namespace webshell::bridge {

// JSON text from a page made readable: invalid UTF-8 and lone surrogate escapes (a page's cut
// text can split a pair) become U+FFFD.
std::string repair_json_text(std::string_view text);

// What a reader accepts: larger inputs are refused with a clear error before they are parsed.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;
inline constexpr std::size_t MAX_ARGS_HEADER_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_HEADER_BYTES = 8192;
// Messages above this size are parsed off the main thread.
inline constexpr std::size_t PARSE_ON_MAIN_BYTES = 256 * 1024;

struct Message {
  std::string cmd;
  nlohmann::json args;  // object or null
};

// "{what} is too large: {size} bytes, at most {limit in MB} MB are accepted".
std::string too_large_text(std::string_view what, std::size_t size, std::size_t limit);

// Reads a message {cmd, args}; refuses one above MAX_MESSAGE_BYTES.
std::expected<Message, std::string> parse_message(std::string_view json_text);

// A JSON value's text; text that is not UTF-8 is written with U+FFFD, never thrown at.
std::string json_dump(const nlohmann::json& value);

// The command an ipc request names: its address path, percent-decoded, without the leading
// "/", made valid UTF-8. An empty path names no command.
std::expected<std::string, std::string> ipc_command(std::string_view address);

// What an ipc request's headers carry: the arguments (x-kinbolt-args, JSON; null when absent)
// and the other x-… headers by lower-case name. Every name and value is made valid UTF-8;
// arguments that are not JSON and headers above their limits are refused.
struct IpcRequest {
  nlohmann::json args;
  std::map<std::string, std::string> headers;
};
std::expected<IpcRequest, std::string> read_ipc_headers(
    std::span<const std::pair<std::string_view, std::string_view>> headers, std::string_view command);

// The reply a page's message receives: {"ok": value} or {"err": value}.
std::string reply_text(const commands::Outcome& outcome, std::string_view command);

// The shell's own commands ("plugin:event|listen", "plugin:window|close", …).
std::span<const commands::Command> shell_commands();

}  // namespace webshell::bridge
