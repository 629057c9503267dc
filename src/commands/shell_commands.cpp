#include "commands/shell_commands.hpp"

#include "platform/window_look.hpp"
#include "shell/diag.hpp"
#include "shell/hud_window.hpp"
#include "webshell/windows.hpp"

namespace commands::shell {

Outcome log_frontend(const Call& call) {
  diag::log("[" + call.args.string("source") + "] " + call.args.string("message"));
  return {};
}

Outcome hud_show(const Call& call) {
  auto native = platform::native_window(call.caller.label);
  if (!native) return std::unexpected(Failure(native.error()));
  auto shown = hud_window::hud_show(*native, [&] { return webshell::windows::show(call.caller.label); });
  if (!shown) return std::unexpected(Failure(shown.error()));
  return {};
}

#ifdef KINBOLT_TESTING
Outcome test_noop(const Call&) { return {}; }

Outcome test_echo(const Call& call) {
  diag::log("test: echo from " + call.caller.label);
  nlohmann::json out{{"args", call.args.all()}, {"label", call.caller.label}};
  if (call.raw != nullptr) {
    out["bodySize"] = call.raw->bytes.size();
    out["headers"] = call.raw->headers;
  }
  return Answer(std::move(out));
}

Outcome test_bytes(const Call& call) {
  std::string bytes(call.args.u64("size"), '\0');
  auto seed = static_cast<unsigned>(call.args.opt_u64("seed").value_or(0));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xff);
  return Answer::raw(std::move(bytes));
}

Outcome test_raw_echo(const Call& call) {
  if (call.raw == nullptr) return std::unexpected(Failure("no body"));
  return Answer::raw(call.raw->bytes);
}
#endif

}  // namespace commands::shell
