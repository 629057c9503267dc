// An ipc request as a page can send it: the first line is the address, every further line a
// header "name: value". The command name, the permission check's refusal and the headers must
// all reach JSON without a throw.
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "webshell/acl.hpp"
#include "webshell/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const acl::Permissions permissions = acl::builtin();
  auto input = fuzz::text(data, size);
  auto nl = input.find('\n');
  auto address = input.substr(0, nl);
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  while (nl != std::string_view::npos) {
    input.remove_prefix(nl + 1);
    nl = input.find('\n');
    auto line = input.substr(0, nl);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    headers.emplace_back(line.substr(0, colon), value);
  }
  auto command = webshell::bridge::ipc_command(address);
  std::string key = command ? *command : std::string();
  if (command) {
    fuzz::expect_utf8(*command, "the command name is not UTF-8");
    for (auto origin : {acl::Origin::Local, acl::Origin::Remote}) {
      auto allowed = acl::check(permissions.table, *command, "settings", "settings", origin);
      if (!allowed)
        fuzz::expect(nlohmann::json::accept(webshell::bridge::json_dump(allowed.error())), "a refusal is not JSON");
    }
  }
  auto read = webshell::bridge::read_ipc_headers(headers, key);
  if (!read) {
    fuzz::expect(nlohmann::json::accept(webshell::bridge::json_dump(read.error())), "the refusal is not JSON");
    return 0;
  }
  for (const auto& [name, value] : read->headers) {
    fuzz::expect_utf8(name, "a header name is not UTF-8");
    fuzz::expect_utf8(value, "a header value is not UTF-8");
  }
  fuzz::expect(nlohmann::json::accept(webshell::bridge::json_dump(read->args)), "the arguments do not write as JSON");
  return 0;
}
