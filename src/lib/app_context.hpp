// The application context: the fixed configuration handed to the web shell once at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/acl.hpp"
#include "webshell/assets.hpp"

namespace app {

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string csp;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  std::vector<std::string> windows;  // none: every window is made at run time
  nlohmann::json plugins;            // {"updater": {"pubkey": …, "requireSignedVersion": true}}
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  bool operator==(const SemVer&) const = default;
};

// Parses "1.2.0", "v" prefixes not allowed; none for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct WindowIcon {
  int width = 32;
  int height = 32;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows from the top
};

struct AppContext {
  Config config;
  PackageInfo package;
  acl::Permissions permissions;  // the manifests and the window permission table
  WindowIcon icon;
  const webshell::AssetTable* assets = nullptr;
};

// Builds the context from the compiled-in configuration. Panics on a constant that does not
// parse (never, for a build that passed its tests).
AppContext build_context(const webshell::AssetTable& assets);

// The default window icon: a teal rounded square with a light viewfinder mark.
WindowIcon default_window_icon();

}  // namespace app
