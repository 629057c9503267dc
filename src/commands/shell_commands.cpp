/*
 * Writes page messages to the log and shows the window that made the call, which is found by the
 * caller's label and not by an argument. The handlers under `KINBOLT_TESTING` give test pages a
 * known delay, a held thread or a predictable answer. The two that sleep do the same work here;
 * the command table's thread choice is what makes one of them hold the main thread.
 */
#include "commands/shell_commands.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "capture/card.hpp"
#include "diag/diag.hpp"
#include "platform/window_look.hpp"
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
  // The lambda holds `call` by reference, so it may only be used before this handler returns.
  auto shown = hud_window::hud_show(*native, [&] { return webshell::windows::show(call.caller.label); });
  if (!shown) return std::unexpected(Failure(shown.error()));
  // Told only after the window was shown without error, and only for the card's own window.
  if (call.caller.label == preview::LABEL) preview::shown();
  return {};
}

#ifdef KINBOLT_TESTING
Outcome test_noop(const Call&) { return {}; }

Outcome test_slow(const Call& call) {
  diag::log("test: slow command started");
  std::this_thread::sleep_for(std::chrono::milliseconds(call.args.u64("ms")));
  diag::log("test: slow command finished");
  return Answer(nlohmann::json("slept"));
}

Outcome test_hold_main(const Call& call) {
  diag::log("test: the main thread is held");
  std::this_thread::sleep_for(std::chrono::milliseconds(call.args.u64("ms")));
  diag::log("test: the main thread is free again");
  return {};
}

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
  // The pattern is made once per size and seed and handed over as a record's frame is: held,
  // not copied. An answer still being sent keeps the pattern it was given.
  static std::mutex mutex;
  static std::shared_ptr<const std::string> made;
  // A size no real request has, so the first call builds a pattern even for size 0 and `made` is
  // not null below.
  static std::pair<std::uint64_t, std::uint64_t> made_for{~0ULL, 0};
  auto want = std::pair(call.args.u64("size"), call.args.opt_u64("seed").value_or(0));
  std::lock_guard lock(mutex);
  if (made_for != want) {
    auto pattern = std::make_shared<std::string>(want.first, '\0');
    // With seed 5 the bytes start 5, 36, 67; the pattern repeats every 256 bytes.
    for (std::size_t i = 0; i < pattern->size(); ++i) (*pattern)[i] = static_cast<char>((i * 31 + want.second) & 0xff);
    made = std::move(pattern);
    made_for = want;
  }
  return Answer::raw_held(made, std::span(reinterpret_cast<const std::uint8_t*>(made->data()), made->size()));
}

Outcome test_raw_echo(const Call& call) {
  if (call.raw == nullptr) return std::unexpected(Failure("no body"));
  return Answer::raw(call.raw->bytes);
}
#endif

}  // namespace commands::shell
