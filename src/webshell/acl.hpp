// The window permission table: which window may call which command. Built once at start-up
// from the page permissions (the application's own manifest), the shell's manifests and the
// capabilities that grant permissions to window-label globs; read-only afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acl {

// The application's own manifest.
inline constexpr std::string_view APP_MANIFEST = "__app-acl__";

enum class Origin { Local, Remote };

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  bool operator==(const Scope&) const = default;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> commands;  // bare names, byte order
};

// A named set of permissions: `__app-acl__` (the page permissions) or one of the shell's.
struct Manifest {
  std::map<std::string, Permission> permissions;
};

struct PermissionUse {
  std::string identifier;      // "editor-page", "core:window:allow-close", "opener:allow-open-url"
  std::optional<Scope> scope;  // an inline scope
};

struct Capability {
  std::string id;
  bool local = true;
  std::vector<std::string> windows;   // label globs
  std::vector<std::string> webviews;  // label globs
  std::vector<PermissionUse> permissions;
};

struct Grant {
  Origin context = Origin::Local;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct Table {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::uint64_t, Scope> scopes;
  std::map<std::string, Scope> global_scopes;
  bool covers_app_commands = true;
};

// What the application context holds.
struct Permissions {
  std::map<std::string, Manifest> manifests;
  std::vector<Capability> capabilities;
  Table table;
};

// A window-label glob against a label: whole label, case-sensitive, `*` any run.
bool glob_matches(std::string_view glob, std::string_view label);

// The key of a permission's command: "history_items" for the application's own,
// "plugin:window|close" for core:window's `close`, "plugin:opener|open_url" for a plugin's.
std::string command_key(std::string_view manifest, std::string_view command);

// The shell's own manifests (events, window operations, the opener).
std::map<std::string, Manifest> shell_manifests();

// Reads the permission document (page permissions and capabilities); `{site}` in a scope
// value stands for the product site's address ending in "/".
std::expected<Permissions, std::string> from_document(const nlohmann::json& document, std::string_view site_url);

// Resolves capabilities into the table; an unknown permission is an error.
std::expected<Table, std::string> resolve(const std::map<std::string, Manifest>& manifests,
                                          const std::vector<Capability>& capabilities);

// The built-in permissions of the application. A testing build may add the test pages'
// capability: windows labelled "test-*" may call the test commands, log and listen.
enum class Extras { None, TestPages };
Permissions builtin(Extras extras = Extras::None);

// The commands only the test pages may call (testing builds only register them).
inline constexpr std::string_view TEST_PAGE_PERMISSION = "test-page";

struct Allowed {
  std::vector<const Grant*> grants;
  std::vector<const Scope*> scopes;  // the scopes those grants name
};

// Checks one call: the refusal is "Command {key} not allowed by ACL".
std::expected<Allowed, std::string> check(const Table& table, std::string_view key, std::string_view window_label,
                                          std::string_view webview_label, Origin origin);

// Whether an address passes the opener's scopes: a deny match refuses; an allow value whose
// "url" glob matches the whole address, with no program named, admits.
bool url_in_scopes(const std::vector<const Scope*>& scopes, std::string_view url, bool names_program);

}  // namespace acl
