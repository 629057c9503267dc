#include "commands/settings_save.hpp"

#include <mutex>

#include "capture/output.hpp"
#include "settings/secrets.hpp"
#include "settings/store.hpp"
#include "shell/autostart.hpp"
#include "diag/diag.hpp"
#include "shell/hotkeys.hpp"
#include "shell/tray.hpp"
#include "upload/client.hpp"
#include "upload/validation.hpp"
#include "webshell/windows.hpp"

namespace commands {
namespace {

using settings::Provider;
using settings::Settings;
using settings::StorageConfig;

constexpr const char* COMPLETE_FIELDS =
    "Complete the account or region, bucket, and access key ID before saving this provider.";
constexpr const char* MATCHING_SECRET = "Enter the matching secret when changing the access key ID.";
constexpr const char* FIRST_SECRET = "Enter a secret access key before saving this provider.";
constexpr const char* LINK_EXAMPLE = "https://files.example.com";

bool filled(std::string_view text) { return !upload::trimmed(text).empty(); }

bool credentials_filled(const StorageConfig& g) {
  return filled(g.account_id) && filled(g.bucket) && filled(g.access_key);
}

bool any_credential_filled(const StorageConfig& g) {
  return filled(g.account_id) || filled(g.bucket) || filled(g.access_key);
}

// The remembered groups that could be switched back to: complete, well formed, the first of
// each provider.
std::vector<StorageConfig> usable_remembered(const Settings& stored) {
  std::vector<StorageConfig> usable;
  for (const auto& g : stored.remembered) {
    if (!credentials_filled(g) || upload::problem(g)) continue;
    bool seen = false;
    for (const auto& u : usable) seen = seen || u.provider == g.provider;
    if (!seen) usable.push_back(g);
  }
  return usable;
}

void drop_provider(std::vector<StorageConfig>& groups, Provider provider) {
  std::erase_if(groups, [&](const StorageConfig& g) { return g.provider == provider; });
}

std::mutex& neighbours_mutex() {
  static std::mutex m;
  return m;
}

SaveNeighbours default_neighbours() {
  SaveNeighbours n;
  n.apply_hotkeys = [](const settings::Hotkeys& keys) -> std::expected<void, std::string> {
    if (!hotkeys::installed()) return {};
    return hotkeys::apply(hotkeys::state(), keys);
  };
  n.restore_hotkeys = [](const settings::Hotkeys& keys) {
    if (hotkeys::installed()) hotkeys::restore_hotkeys(hotkeys::state(), keys);
  };
  n.autostart_state = [] { return autostart::autostart_state(); };
  n.apply_autostart = [](bool on) {
    return autostart::apply_autostart(on ? autostart::Launch::On : autostart::Launch::Off);
  };
  // Usage counts and word search keep their switches in their own parts; until those are set up
  // the stored value is all there is.
  n.usage_on = [] { return false; };
  n.usage_set_enabled = [](bool) {};
  n.search_on = [] { return true; };
  n.search_set_enabled = [](bool) {};
  n.bookmarks_commit = [](const std::string&, bool) -> std::expected<void, std::string> { return {}; };
  n.capture_dir = [](const std::string& folder) -> std::expected<std::filesystem::path, std::string> {
    auto dir = output::capture_dir(folder);
    if (!dir) return std::unexpected(dir.error().chain());
    return *dir;
  };
  n.can_save_to = output::can_save_to;
  n.refresh_tray = [] { tray::refresh_tray(); };
  n.history_changed = [] { webshell::windows::emit_to("history", "history-changed", nullptr); };
  return n;
}

SaveNeighbours& neighbours_slot() {
  static SaveNeighbours n = default_neighbours();
  return n;
}

}  // namespace

SaveNeighbours save_neighbours() {
  std::lock_guard lock(neighbours_mutex());
  return neighbours_slot();
}

void use_save_neighbours(const std::function<void(SaveNeighbours&)>& change) {
  std::lock_guard lock(neighbours_mutex());
  change(neighbours_slot());
}

std::expected<StoragePlan, std::string> plan_storage_save(const Settings& submitted, const Settings& stored,
                                                          const std::optional<std::string>& secret,
                                                          bool current_secret_exists,
                                                          const std::function<bool(Provider)>& parked_exists) {
  const StorageConfig& s = submitted.storage;
  const StorageConfig& l = stored.storage;
  const auto usable = usable_remembered(stored);
  const bool stored_complete = credentials_filled(l) && current_secret_exists;
  const bool stored_in_use =
      any_credential_filled(l) || filled(l.public_base_url) || l.auto_upload || current_secret_exists;
  const bool new_secret = secret && filled(*secret);

  // The group is as stored and no secret came with it: nothing changes but the remembered list.
  if (!secret && s == l) {
    StoragePlan plan{usable, std::nullopt, std::nullopt};
    if (!upload::is_blank(l)) drop_provider(plan.kept, l.provider);
    return plan;
  }

  // This computer only: an empty secret turns uploads off and parks the group in use.
  if (secret && secret->empty()) {
    if (any_credential_filled(s) || filled(s.public_base_url) || s.auto_upload) {
      return std::unexpected("Clear cloud fields and turn off auto-upload to use this computer only.");
    }
    StoragePlan plan{usable, std::nullopt, std::nullopt};
    if (stored_complete) {
      drop_provider(plan.kept, l.provider);
      plan.kept.push_back(l);
      plan.park = l;
    }
    return plan;
  }

  // No credentials at all.
  if (!any_credential_filled(s)) {
    if (filled(s.public_base_url) || s.auto_upload) return std::unexpected(COMPLETE_FIELDS);
    if (secret) return std::unexpected("Complete a cloud provider before storing its secret access key.");
    if (!stored_in_use && s.provider == l.provider) return StoragePlan{usable, std::nullopt, std::nullopt};
    return std::unexpected(
        "Choose this computer to turn uploads off; a provider needs complete credentials before it can be the one in "
        "use.");
  }

  // Some credentials missing, or malformed.
  if (!credentials_filled(s)) return std::unexpected(COMPLETE_FIELDS);
  if (auto problem = upload::problem(s)) return std::unexpected(*problem);

  // How the secret of the submitted group is known: typed, the stored one, or a parked one.
  const Provider p = s.provider;
  std::optional<Provider> restore;
  if (p == l.provider && new_secret) {
  } else if (p == l.provider && !upload::is_blank(l)) {
    if (s.access_key != l.access_key) return std::unexpected(MATCHING_SECRET);
    if (!current_secret_exists) return std::unexpected(FIRST_SECRET);
  } else if (p != l.provider && new_secret) {
  } else {
    const StorageConfig* found = nullptr;
    for (const auto& g : usable) {
      if (g.provider == p) found = &g;
    }
    if (found && found->access_key == s.access_key && parked_exists(p)) {
      restore = p;
    } else if (found) {
      return std::unexpected(MATCHING_SECRET);
    } else if (!current_secret_exists && upload::is_blank(l)) {
      return std::unexpected(FIRST_SECRET);
    } else {
      return std::unexpected("Enter a new secret access key when changing storage providers.");
    }
  }

  // The link address.
  if (s.auto_upload && !filled(s.public_base_url)) {
    return std::unexpected("Add a public base URL before enabling automatic upload.");
  }
  if (filled(s.public_base_url) && !upload::usable_base_url(s.public_base_url)) {
    return std::unexpected(
        std::string("The link address has to be a full web address that starts with https://, like ") + LINK_EXAMPLE +
        ".");
  }

  // The plan: the group left behind is parked when it was complete.
  StoragePlan plan{usable, std::nullopt, restore};
  if (p != l.provider && stored_complete) {
    drop_provider(plan.kept, l.provider);
    plan.kept.push_back(l);
    plan.park = l;
  }
  drop_provider(plan.kept, p);
  return plan;
}

std::expected<std::optional<std::string>, std::string> settings_save_blocking(Settings s,
                                                                              std::optional<std::string> secret) {
  // A secret of white space only is no secret typed.
  if (secret && !secret->empty() && !filled(*secret)) secret.reset();
  const SaveNeighbours n = save_neighbours();

  // Under the lock from the load to the last effect, so two saves never interleave.
  settings::SaveLock held;
  const Settings l = settings::load();

  // What the page does not own stays as stored.
  s.updates = l.updates;
  s.image.cover_style = l.image.cover_style;
  s.image.recent_inks = l.image.recent_inks;

  // The current secret and the storage plan.
  const std::optional<std::string> previous_secret = settings::secret();
  auto plan = plan_storage_save(s, l, secret, previous_secret.has_value(),
                                [](Provider p) { return settings::parked_secret(p).has_value(); });
  if (!plan) return std::unexpected(plan.error());

  // The groups to remember come from the plan.
  s.remembered = plan->kept;

  // Shortcuts: applied first, so that a refused one leaves everything as it was.
  const bool shortcuts_changed = s.hotkeys != l.hotkeys;
  if (shortcuts_changed) {
    if (auto applied = n.apply_hotkeys(s.hotkeys); !applied) {
      n.restore_hotkeys(l.hotkeys);
      return std::unexpected(applied.error());
    }
  }

  // Launch at login: a failure only warns.
  std::optional<std::string> warning;
  const bool login_before = n.autostart_state();
  bool login_switched = false;
  if (login_before != s.general.launch_at_login) {
    if (auto applied = n.apply_autostart(s.general.launch_at_login); !applied) {
      s.general.launch_at_login = login_before;
      diag::log("launch at login not applied: " + applied.error());
      warning = applied.error();
    } else {
      login_switched = true;
    }
  }

  auto roll_back_applied = [&] {
    if (shortcuts_changed) n.restore_hotkeys(l.hotkeys);
    if (login_switched) (void)n.apply_autostart(l.general.launch_at_login);
  };
  auto put_back_secret = [&] { return settings::set_secret(previous_secret.value_or(std::string())); };
  auto secret_failure = [&](const std::string& text) -> std::unexpected<std::string> {
    roll_back_applied();
    (void)put_back_secret();
    return std::unexpected("could not save secret: " + text);
  };

  // Secrets: the old one parked, then the new one (typed or restored) written.
  std::optional<std::string> new_current;
  bool kept_unreadable = false;
  if (plan->restore) {
    new_current = settings::parked_secret(*plan->restore);
    kept_unreadable = !new_current;
  } else if (secret) {
    new_current = secret;
  }
  if (previous_secret && plan->park) {
    if (auto parked = settings::set_parked_secret(plan->park->provider, *previous_secret); !parked) {
      return secret_failure(parked.error());
    }
  }
  if (kept_unreadable) return secret_failure("the kept secret key could not be read");
  if (new_current) {
    if (auto written = settings::set_secret(*new_current); !written) return secret_failure(written.error());
  }

  // The file; when it cannot be written, what was applied is rolled back.
  auto saved = settings::save(held, s, settings::OverUnreadable::Replace);
  if (!saved) {
    roll_back_applied();
    if (plan->restore || secret) {
      if (auto back = put_back_secret(); !back) {
        return std::unexpected("could not save settings: " + saved.error() +
                               "; also could not restore the previous storage secret: " + back.error());
      }
    }
    return std::unexpected("could not save settings: " + saved.error());
  }

  // Usage counts.
  if (s.general.help_improve != l.general.help_improve || s.general.help_improve != n.usage_on()) {
    n.usage_set_enabled(s.general.help_improve);
  }
  // Word search.
  if (n.search_on() != s.image.search_words) n.search_set_enabled(s.image.search_words);
  // Parked secrets of groups no longer remembered.
  forget_unremembered_secrets(s.remembered);

  // The captures folder: its permission kept, and a warning when files cannot be added to it.
  const bool folder_changed = s.general.save_folder != l.general.save_folder;
  if (auto committed = n.bookmarks_commit(s.general.save_folder, folder_changed); !committed) {
    warning = "the folder's permission could not be kept: " + committed.error();
  }
  if (folder_changed && !warning) {
    auto dir = n.capture_dir(s.general.save_folder);
    if (!dir || !n.can_save_to(*dir)) {
      warning = "Kinbolt can’t add files to that folder, so captures will be copied but not saved";
    }
  }

  // The tray's items and the history follow the new settings.
  n.refresh_tray();
  if (folder_changed) n.history_changed();
  diag::log(*saved ? "settings saved" : "settings unchanged, not written");
  return warning;
}

SettingsView settings_view() {
  SettingsView view;
  view.settings = settings::load();
  view.settings.general.launch_at_login = save_neighbours().autostart_state();
  view.has_secret = credentials_filled(view.settings.storage) && settings::secret().has_value();
  view.sandboxed = settings::sandboxed();
  // Click rings are drawn into recordings by the recorder itself on every supported system.
  view.clicks_supported = true;
  return view;
}

nlohmann::ordered_json to_json(const SettingsView& view) {
  nlohmann::ordered_json j;
  j["settings"] = settings::to_json(view.settings);
  j["has_secret"] = view.has_secret;
  j["sandboxed"] = view.sandboxed;
  j["clicks_supported"] = view.clicks_supported;
  return j;
}

std::expected<SettingsView, std::string> storage_forget_blocking(Provider q) {
  const SaveNeighbours n = save_neighbours();
  settings::SaveLock held;
  Settings l = settings::load();
  if (l.storage.provider == q && !upload::is_blank(l.storage)) {
    if (auto removed = settings::set_secret(""); !removed) {
      return std::unexpected("could not remove the secret key: " + removed.error());
    }
    l.storage = StorageConfig{q, "", "", "", "", false};
  }
  drop_provider(l.remembered, q);
  if (auto saved = settings::save(held, l, settings::OverUnreadable::Replace); !saved) {
    return std::unexpected("could not save settings: " + saved.error());
  }
  forget_unremembered_secrets(l.remembered);
  diag::log("storage: " + std::string(settings::provider_id(q)) + " removed from this computer");
  n.refresh_tray();
  return settings_view();
}

}  // namespace commands
