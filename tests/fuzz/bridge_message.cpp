// A page's message as the bridge reads it: the JSON repair, the message parser, and the reply
// written back, which must never throw whatever the page sent.
#include "fuzz_support.hpp"
#include "webshell/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = fuzz::text(data, size);
  fuzz::expect_utf8(webshell::bridge::repair_json_text(input), "repair_json_text gave invalid UTF-8");
  auto message = webshell::bridge::parse_message(input);
  if (!message) {
    fuzz::expect_utf8(message.error(), "the refusal is not UTF-8");
    return 0;
  }
  fuzz::expect_utf8(message->cmd, "the command name is not UTF-8");
  commands::Outcome echoed = commands::Answer(message->args);
  auto reply = webshell::bridge::reply_text(echoed, message->cmd);
  fuzz::expect(nlohmann::json::accept(reply), "the reply is not JSON");
  commands::Outcome refused = std::unexpected(commands::Failure("Command " + message->cmd + " not allowed"));
  fuzz::expect(nlohmann::json::accept(webshell::bridge::reply_text(refused, message->cmd)), "the refusal is not JSON");
  return 0;
}
