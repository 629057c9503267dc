// The command bridge between pages and the core. JSON commands arrive through the script
// message handler "kinbolt" as {cmd, args} and are answered with {ok: value} or {err: value};
// raw bodies and raw answers go through fetch to ipc://localhost/<command>. The caller is
// the web view that sent the request; the permission table is checked before any argument
// is read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
