// The one list of every command a page can call. Each subsystem adds its commands here, one
// entry a command: name, thread, arguments (lower camel case keys), answer form, handler.
#include "commands/dispatch.hpp"
#include "commands/dialog_commands.hpp"
#include "commands/shell_commands.hpp"

namespace commands {
namespace {
using enum Runs;
using enum Type;
using enum AnswerForm;
constexpr Need OPTIONAL = Need::Optional;

const std::vector<Command>& table() {
  static const std::vector<Command> list = {
      // Application shell
      {"log_frontend", Main, {{"source", String}, {"message", String}}, None, shell::log_frontend},
      {"hud_show", Main, {}, None, shell::hud_show},
      {"hud_fade_out", Main, {}, None, dialog::hud_fade_out},
      {"dialog_spec", Main, {{"id", U64}}, Json, dialog::dialog_spec},
      {"dialog_shown", Main, {{"id", U64}, {"height", F64}}, None, dialog::dialog_shown},
      {"dialog_answer", Main, {{"id", U64}, {"index", U64}}, None, dialog::dialog_answer},
      {"dialog_more", Main, {{"id", U64}}, None, dialog::dialog_more},
#ifdef KINBOLT_TESTING
      // Test pages only (testing builds)
      {"test_noop", Main, {}, None, shell::test_noop},
      {"test_echo", Async, {{"value", Any, OPTIONAL}}, Json, shell::test_echo},
      {"test_bytes", Async, {{"size", U64}, {"seed", U32, OPTIONAL}}, Bytes, shell::test_bytes},
      {"test_raw_echo", Async, {}, Bytes, shell::test_raw_echo},
#endif
  };
  return list;
}
}  // namespace

std::span<const Command> app_commands() { return table(); }

}  // namespace commands
