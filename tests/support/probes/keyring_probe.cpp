// Uses the storage secrets through the real keyring, in a process of its own (the session bus
// connection is decided once per process):
//   keyring_probe get                   prints "value:{secret}" or "none"
//   keyring_probe set {text}            prints "ok" or "error:{text}"
//   keyring_probe get-parked {provider} / set-parked {provider} {text}
//   keyring_probe forget {provider…}    forgets the parked secrets of providers not listed
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "settings/secrets.hpp"

namespace {
void print(const std::optional<std::string>& value) {
  std::cout << (value ? "value:" + *value : std::string("none")) << std::endl;
}
void print(const std::expected<void, std::string>& done) {
  std::cout << (done ? std::string("ok") : "error:" + done.error()) << std::endl;
}
std::optional<settings::Provider> provider(const char* id) { return settings::provider_from_id(id); }
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "get") {
    print(settings::secret());
  } else if (args.size() == 2 && args[0] == "set") {
    print(settings::set_secret(args[1]));
  } else if (args.size() == 2 && args[0] == "get-parked" && provider(argv[2])) {
    print(settings::parked_secret(*provider(argv[2])));
  } else if (args.size() == 3 && args[0] == "set-parked" && provider(argv[2])) {
    print(settings::set_parked_secret(*provider(argv[2]), args[2]));
  } else if (!args.empty() && args[0] == "forget") {
    std::vector<settings::StorageConfig> remembered;
    for (std::size_t i = 1; i < args.size(); ++i) {
      auto p = provider(args[i].c_str());
      if (!p) return 2;
      settings::StorageConfig group;
      group.provider = *p;
      remembered.push_back(group);
    }
    commands::forget_unremembered_secrets(remembered);
    std::cout << "ok" << std::endl;
  } else {
    return 2;
  }
  return 0;
}
