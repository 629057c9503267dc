/*
 * Turns the permission document into a table from command key to grants, and answers from that
 * table whether a window may make a call. from_document adds the document's pages to the shell's
 * manifests, reads the capabilities and passes both to resolve, which expands each permission a
 * capability names into one grant per command. Later, check looks a call up under the key format
 * of command_key, and the scopes it collects decide in url_in_scopes whether an address may be
 * opened. The results of check point into the table, so the table must stay alive and unchanged
 * while they are in use.
 */
#include "webshell/acl.hpp"

#include <algorithm>

#include "app_config.hpp"
#include "diag/diag.hpp"
#include "permissions_document.hpp"

namespace acl {

// On a mismatch only the latest star is widened, by one character; earlier stars need no second
// try, because the later one can absorb whatever they would have. With "test-*" against "test-7",
// the star is noted at 5, one backtrack step lets it take the "7", and both sides end together. An
// empty glob matches only an empty label.
bool glob_matches(std::string_view glob, std::string_view label) {
  // Iterative wildcard match with one backtrack point: linear enough for labels.
  std::size_t g = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    // Tested before the plain comparison, so a "*" in the glob stays a wildcard even where the
    // label has a "*" at that place.
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      mark = l;
    } else if (g < glob.size() && glob[g] == label[l]) {
      ++g;
      ++l;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  // The label is used up here, so anything left besides stars means no match: "main-*x" fails on
  // "main-".
  return g == glob.size();
}

// resolve files grants under this key and check searches by it, so the format must agree with the
// keys that callers pass in. "core:event" with "listen" gives "plugin:event|listen"; a name
// without the "core:" prefix goes in whole.
std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == APP_MANIFEST) return std::string(command);
  std::string_view plugin = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

namespace {
// Each entry becomes a permission with exactly one command; a repeated id would replace the
// earlier entry.
Manifest manifest_of(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  Manifest m;
  for (auto [id, command] : entries)
    m.permissions[std::string(id)] = Permission{std::string(id), {std::string(command)}};
  return m;
}

// Splits "core:window:allow-close" into ("core:window", "allow-close"); a bare name belongs to
// the application's manifest.
std::pair<std::string, std::string> split_identifier(std::string_view identifier) {
  // Searched from the right because a manifest name may hold a colon itself: cut at the first one,
  // "core:window:allow-close" would ask for a manifest called "core".
  auto colon = identifier.rfind(':');
  if (colon == std::string_view::npos) return {std::string(APP_MANIFEST), std::string(identifier)};
  return {std::string(identifier.substr(0, colon)), std::string(identifier.substr(colon + 1))};
}

// Works on strings at any depth by recursion; object keys, numbers, booleans and null come back
// unchanged.
nlohmann::json substitute_site(const nlohmann::json& value, const std::string& site) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    // The search goes on behind the inserted text, so a site that itself held the marker would not
    // be expanded again and the loop ends.
    for (auto at = text.find("{site}"); at != std::string::npos; at = text.find("{site}", at + site.size())) {
      text.replace(at, 6, site);
    }
    return text;
  }
  if (value.is_array() || value.is_object()) {
    nlohmann::json out = value;
    for (auto& [k, v] : value.items()) {
      if (value.is_array()) {
        // items() gives array positions as text, such as "2", so they are turned back into an
        // index.
        out[std::stoul(k)] = substitute_site(v, site);
      } else {
        out[k] = substitute_site(v, site);
      }
    }
    return out;
  }
  return value;
}
}  // namespace

std::map<std::string, Manifest> shell_manifests() {
  std::map<std::string, Manifest> out;
  out["core:event"] = manifest_of({{"allow-listen", "listen"},
                                   {"allow-unlisten", "unlisten"},
                                   {"allow-emit", "emit"},
                                   {"allow-emit-to", "emit_to"}});
  out["core:window"] = manifest_of({{"allow-close", "close"},
                                    {"allow-destroy", "destroy"},
                                    {"allow-hide", "hide"},
                                    {"allow-internal-toggle-maximize", "internal_toggle_maximize"},
                                    {"allow-is-fullscreen", "is_fullscreen"},
                                    {"allow-set-focus", "set_focus"},
                                    {"allow-set-title", "set_title"},
                                    {"allow-show", "show"},
                                    {"allow-start-dragging", "start_dragging"},
                                    {"allow-title", "title"},
                                    {"allow-set-size", "set_size"}});
  out["core:webview"] = manifest_of({{"allow-set-webview-background-color", "set_webview_background_color"}});
  out["opener"] = manifest_of({{"allow-open-url", "open_url"}});
  return out;
}

// JSON exceptions, such as a missing "pages" or a field of the wrong type, become the error text
// here; errors from resolve are passed on as they are. The manifests must be complete before
// resolve runs, since it looks every permission up in them.
std::expected<Permissions, std::string> from_document(const nlohmann::json& document, std::string_view site_url) {
  try {
    Permissions out;
    out.manifests = shell_manifests();
    Manifest& app = out.manifests[std::string(APP_MANIFEST)];
    for (auto& [id, commands] : document.at("pages").items()) {
      Permission p{id, commands.get<std::vector<std::string>>()};
      std::sort(p.commands.begin(), p.commands.end());
      app.permissions[id] = std::move(p);
    }
    // Trailing slashes are reduced to exactly one, so "x", "x/" and "x//" all become "x/" and a
    // scope can write "{site}help" without minding how the address was configured.
    std::string site(site_url);
    while (site.ends_with('/')) site.pop_back();
    site += '/';
    for (auto& c : document.at("capabilities")) {
      Capability cap;
      cap.id = c.at("id").get<std::string>();
      // "local" and "webviews" have defaults; the fields read with at() are required and throw
      // when absent.
      cap.local = c.value("local", true);
      cap.windows = c.at("windows").get<std::vector<std::string>>();
      cap.webviews = c.value("webviews", std::vector<std::string>{});
      for (auto& p : c.at("permissions")) {
        if (p.is_string()) {
          cap.permissions.push_back({p.get<std::string>(), std::nullopt});
          continue;
        }
        // The object form carries a scope even if it lists neither "allow" nor "deny"; the plain
        // string form above carries none.
        Scope scope;
        for (auto& v : p.value("allow", nlohmann::json::array())) scope.allow.push_back(substitute_site(v, site));
        for (auto& v : p.value("deny", nlohmann::json::array())) scope.deny.push_back(substitute_site(v, site));
        cap.permissions.push_back({p.at("id").get<std::string>(), std::move(scope)});
      }
      out.capabilities.push_back(std::move(cap));
    }
    auto table = resolve(out.manifests, out.capabilities);
    if (!table) return std::unexpected(table.error());
    out.table = std::move(*table);
    return out;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("the permission document does not read: ") + e.what());
  }
}

// The first problem ends the work with an error, so a caller gets a complete table or no table.
std::expected<Table, std::string> resolve(const std::map<std::string, Manifest>& manifests,
                                          const std::vector<Capability>& capabilities) {
  Table table;
  table.covers_app_commands = manifests.contains(std::string(APP_MANIFEST));
  std::uint64_t next_scope = 1;
  for (const auto& cap : capabilities) {
    for (const auto& glob : cap.windows) {
      if (glob.empty()) return std::unexpected("capability " + cap.id + " names an empty window glob");
    }
    for (const auto& use : cap.permissions) {
      auto [manifest_name, name] = split_identifier(use.identifier);
      auto m = manifests.find(manifest_name);
      if (m == manifests.end()) return std::unexpected("unknown permission manifest: " + manifest_name);
      auto p = m->second.permissions.find(name);
      if (p == m->second.permissions.end()) return std::unexpected("unknown permission: " + use.identifier);
      std::optional<std::uint64_t> scope_id;
      if (use.scope) {
        // Ids start at 1 and one is used up per scoped permission, so all commands of that
        // permission share a single stored scope.
        scope_id = next_scope++;
        table.scopes[*scope_id] = *use.scope;
      }
      // Grants add up: when two capabilities give the same command, its key holds both, and check
      // weighs each by itself.
      for (const auto& command : p->second.commands) {
        Grant grant{cap.local ? Origin::Local : Origin::Remote, cap.windows, cap.webviews, scope_id};
        table.allowed[command_key(manifest_name, command)].push_back(std::move(grant));
      }
    }
  }
  return table;
}

Permissions builtin(Extras extras) {
  auto document = nlohmann::json::parse(app_config::PERMISSIONS_DOCUMENT, nullptr, false);
  if (document.is_discarded()) diag::panic("the permission document is not JSON");
  if (extras == Extras::TestPages) {
    // Added before the document is read, so the test capability takes the same path as the others.
    // Every permission it names must exist, "every-page" among the document's own pages, or
    // from_document fails and the panic below follows.
    document["pages"][std::string(TEST_PAGE_PERMISSION)] = {"test_bytes", "test_echo",     "test_hold_main",
                                                            "test_noop",  "test_raw_echo", "test_slow"};
    document["capabilities"].push_back(
        {{"id", "test-pages"},
         {"windows", {"test-*"}},
         {"permissions",
          {std::string(TEST_PAGE_PERMISSION), "every-page", "core:event:allow-listen", "core:event:allow-unlisten",
           "core:window:allow-close", "core:window:allow-destroy", "core:window:allow-show"}}});
  }
  auto built = from_document(document, app_config::SITE_URL);
  if (!built) diag::panic(built.error());
  return std::move(*built);
}

std::expected<Allowed, std::string> check(const Table& table, std::string_view key, std::string_view window_label,
                                          std::string_view webview_label, Origin origin) {
  auto refuse = [&] { return std::unexpected("Command " + std::string(key) + " not allowed by ACL"); };
  // A denied key is refused before any grant is looked at, whichever window calls.
  if (table.denied.contains(key)) return refuse();
  auto it = table.allowed.find(key);
  if (it == table.allowed.end()) return refuse();
  Allowed out;
  for (const auto& grant : it->second) {
    // Every grant here is local; a remote grant would also need its address pattern.
    if (grant.context != origin) continue;
    // Either list is enough. With no webview globs the window globs decide alone.
    bool matches = std::any_of(grant.webviews.begin(), grant.webviews.end(),
                               [&](const std::string& g) { return glob_matches(g, webview_label); }) ||
                   std::any_of(grant.windows.begin(), grant.windows.end(),
                               [&](const std::string& g) { return glob_matches(g, window_label); });
    if (!matches) continue;
    out.grants.push_back(&grant);
    if (grant.scope_id) {
      auto s = table.scopes.find(*grant.scope_id);
      if (s != table.scopes.end()) out.scopes.push_back(&s->second);
    }
  }
  // Grants that exist only for other windows or another origin refuse with the same text as an
  // unknown key.
  if (out.grants.empty()) return refuse();
  return out;
}

// The deny values of all scopes are tried before any allow value, so a deny in one grant overrides
// an allow in another. With no scopes at all the answer is false.
bool url_in_scopes(const std::vector<const Scope*>& scopes, std::string_view url, bool names_program) {
  auto url_glob_matches = [&](const nlohmann::json& value) {
    // A value without a text "url" matches nothing, so it neither denies nor admits.
    if (!value.is_object() || !value.contains("url") || !value["url"].is_string()) return false;
    return glob_matches(value["url"].get<std::string>(), url);
  };
  for (const auto* scope : scopes) {
    for (const auto& value : scope->deny) {
      if (url_glob_matches(value)) return false;
    }
  }
  for (const auto* scope : scopes) {
    for (const auto& value : scope->allow) {
      // An allowed value without an "app" key admits no named program.
      bool program_ok = !names_program || value.contains("app");
      if (program_ok && url_glob_matches(value)) return true;
    }
  }
  return false;
}

}  // namespace acl
