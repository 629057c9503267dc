/*
 * Answers the settings page's commands by unpacking each call's arguments, running the work and
 * turning the outcome into JSON or a failure the page can show. Slow steps go through
 * `commands::blocking`, so those handlers check two layers in turn: first whether the worker ran,
 * then whether the operation itself succeeded. The connection test reads the saved settings and
 * secrets under the save lock, then reports a kind along with its message. Saving and forgetting
 * storage are passed on to functions that take that lock themselves, so handlers must not hold it
 * when calling them.
 */
#include "commands/settings_commands.hpp"

#include <future>
#include <memory>

#include "app_config.hpp"
#include "commands/settings_save.hpp"
#include "platform/folder_chooser.hpp"
#include "platform/opener.hpp"
#include "record/audio.hpp"
#include "settings/document.hpp"
#include "settings/secrets.hpp"
#include "settings/store.hpp"
#include "shell/settings_window.hpp"
#include "diag/diag.hpp"
#include "shell/hotkeys.hpp"
#include "shell/quit.hpp"
#include "upload/client.hpp"
#include "upload/validation.hpp"
#include "util/main_thread.hpp"
#include "util/registry.hpp"

namespace commands::settings_page {
namespace {

using settings::StorageConfig;

Outcome fail(std::string text) { return std::unexpected(Failure(std::move(text))); }

// Text of white space only counts as empty.
bool filled(std::string_view text) { return !upload::trimmed(text).empty(); }

// The group the page tests matches a saved one: its three credentials filled, the same provider
// and exactly the same access key ID.
bool matches(const StorageConfig& saved, const StorageConfig& typed) {
  // Only the saved side is checked for blanks here, because `run_settings_test` has already
  // refused a typed group with gaps. The account and bucket may differ, so a corrected bucket name
  // can be tested with the secret already saved.
  return filled(saved.account_id) && filled(saved.bucket) && filled(saved.access_key) &&
         saved.provider == typed.provider && saved.access_key == typed.access_key;
}

std::string_view kind_of(upload::UploadErrorKind kind) {
  switch (kind) {
    case upload::UploadErrorKind::Rejected:
      return "auth";
    case upload::UploadErrorKind::NotFound:
      return "bucket";
    case upload::UploadErrorKind::Network:
      return "offline";
    default:
      return "other";
  }
}

}  // namespace

std::expected<nlohmann::json, Failure> run_settings_test(const StorageConfig& storage,
                                                         const std::optional<std::string>& secret) {
  if (!filled(storage.account_id) || !filled(storage.bucket) || !filled(storage.access_key)) {
    return std::unexpected(failure("other", "Fill in every field before testing the connection."));
  }
  std::string key;
  // A secret of white space only falls through to the saved one. A typed secret is passed on as
  // typed, without trimming.
  if (secret && filled(*secret)) {
    key = *secret;
  } else {
    // The saved secret, looked up under the lock; the network test runs without it.
    settings::SaveLock held;
    const auto stored = settings::load();
    // Two layers of absence: the outer one is empty when no saved group matches, the inner one
    // when a group matches but has no secret stored. Each gets its own message below.
    std::optional<std::optional<std::string>> found;
    if (matches(stored.storage, storage)) {
      found = settings::secret();
    } else {
      // Remembered groups are tried only when the one in use does not match. Parked secrets are
      // kept per provider, so the search stops at the first match.
      for (const auto& g : stored.remembered) {
        if (matches(g, storage)) {
          found = settings::parked_secret(g.provider);
          break;
        }
      }
    }
    // For example, a saved ID "AK1" tested as "AK2" matches nothing and ends here, since a secret
    // belongs to one access key ID.
    if (!found) return std::unexpected(failure("other", "Type the secret key for this access key before testing."));
    if (!*found) return std::unexpected(failure("other", "no secret access key saved"));
    key = **found;
  }
  auto checked = commands::blocking([&] { return upload::check_access(storage, key); });
  if (!checked) return std::unexpected(failure("other", checked.error()));
  if (!*checked) {
    const auto& error = checked->error();
    return std::unexpected(failure(kind_of(error.kind), error.display()));
  }
  nlohmann::json outcome;
  // Both keys are always present, with null standing for no link or no warning.
  outcome["link"] = (*checked)->result.link ? nlohmann::json(*(*checked)->result.link) : nlohmann::json(nullptr);
  outcome["cannot_delete"] = (*checked)->warning ? nlohmann::json(*(*checked)->warning) : nlohmann::json(nullptr);
  return outcome;
}

// Apart from the version the values are fixed, so the switches stored by `update_action` do not
// show up here.
nlohmann::json update_view() {
  return nlohmann::json{{"state", "unavailable"},
                        {"reason", "not_configured"},
                        {"current_version", std::string(app_config::VERSION)},
                        {"version", nullptr},
                        {"notes", nlohmann::json::array()},
                        {"downloaded", 0},
                        {"total", nullptr},
                        {"checked_at", nullptr},
                        {"during", nullptr},
                        {"install_on_quit", false}};
}

Outcome settings_get(const Call&) {
  auto view = commands::blocking([] { return to_json(settings_view()); });
  if (!view) return fail(view.error());
  return Answer(*view);
}

Outcome settings_save(const Call& call) {
  auto submitted = settings::read_value(call.args.json("settings"));
  if (!submitted) return fail(invalid_args("settings", "settings_save", submitted.error()));
  auto secret = call.args.opt_string("secret");
  auto saved = commands::blocking([&] { return settings_save_blocking(*submitted, secret); });
  if (!saved) return fail(saved.error());
  if (!*saved) return fail(saved->error());
  // A warning means the save went through but a side step did not, such as launch at login being
  // refused. The page then gets its text, otherwise null.
  return Answer(nlohmann::json{{"warning", **saved ? nlohmann::json(***saved) : nlohmann::json(nullptr)}});
}

Outcome settings_test(const Call& call) {
  auto storage = settings::read_storage_config(call.args.json("storage"));
  if (!storage) return fail(invalid_args("storage", "settings_test", storage.error()));
  auto tested = run_settings_test(*storage, call.args.opt_string("secret"));
  // Passed on unchanged so that the kind survives; `fail` would carry the text alone.
  if (!tested) return std::unexpected(tested.error());
  return Answer(*tested);
}

Outcome storage_forget(const Call& call) {
  auto provider = settings::read_provider(call.args.json("provider"));
  if (!provider) return fail(invalid_args("provider", "storage_forget", provider.error()));
  auto forgot = commands::blocking([&] { return storage_forget_blocking(*provider); });
  if (!forgot) return fail(forgot.error());
  if (!*forgot) return fail(forgot->error());
  // The reply is the whole settings view as it stands after the removal.
  return Answer(to_json(**forgot));
}

Outcome choose_save_folder(const Call& call) {
  using Chosen = std::optional<std::string>;
  // Shared between the posted step and the chooser's callback, so the promise outlives the step
  // when the folder is picked later.
  auto promise = std::make_shared<std::promise<Chosen>>();
  auto future = promise->get_future();
  const std::string label = call.caller.label;
  bool posted = main_thread::post([promise = std::move(promise), label] {
    auto parent = platform::native_window(label);
    platform::choose_folder(parent ? *parent : platform::NativeWindow{},
                            [promise](Chosen folder) { promise->set_value(std::move(folder)); });
  });
  // Without a posted step nothing would ever fill the promise, so this returns before the wait.
  if (!posted) return fail("could not reach the main thread: the main loop has ended");
  auto chosen = commands::blocking([&future] { return future.get(); });
  if (!chosen) return fail(chosen.error());
  // No folder chosen is an ordinary answer, null, and not a failure.
  if (!*chosen) return Answer(nullptr);
  // The settings file holds text: a folder whose name is not UTF-8 could only be stored as some
  // other folder's name.
  if (diag::lossy_utf8(**chosen) != **chosen) return fail("the folder's name is not valid text: choose another folder");
  return Answer(**chosen);
}

Outcome open_settings(const Call& call) {
  auto pane = call.args.opt_string("pane");
  auto opened = open_window_from_a_page([pane] { return settings::open_window_at(pane); }, "Settings");
  if (!opened) return fail(opened.error());
  return {};
}

Outcome settings_set_dirty(const Call& call) {
  // With no dirty flag registered the call does nothing and still succeeds.
  if (registry::has<quit::SettingsDirty>()) registry::get<quit::SettingsDirty>().dirty = call.args.boolean("dirty");
  return {};
}

Outcome audio_inputs(const Call&) {
  auto found = commands::blocking([] { return audio::to_json(audio::inputs()); });
  if (!found) return fail(found.error());
  return Answer(*found);
}

Outcome update_state(const Call&) { return Answer(update_view()); }

// An action outside the four switches changes nothing and still gets the view back.
Outcome update_action(const Call& call) {
  const std::string action = call.args.string("action");
  if (action == "auto_check_on" || action == "auto_check_off" || action == "auto_install_on" ||
      action == "auto_install_off") {
    auto changed = settings::modify([&](settings::Settings& s) -> std::expected<settings::Outcome, std::string> {
      if (action == "auto_check_on") s.updates.check_automatically = true;
      // Turning checks off turns automatic installs off too, while "auto_install_off" leaves
      // checks as they were.
      if (action == "auto_check_off") s.updates.check_automatically = s.updates.install_automatically = false;
      if (action == "auto_install_on") s.updates.install_automatically = true;
      if (action == "auto_install_off") s.updates.install_automatically = false;
      return settings::Outcome::Write;
    });
    if (!changed) return fail("could not save settings: " + changed.error());
  }
  return Answer(update_view());
}

Outcome reveal_log(const Call&) {
  auto revealed =
      diag::reveal_log([](const std::filesystem::path& p) { return platform::make_gio_opener()->reveal(p); });
  if (!revealed) return fail(revealed.error());
  return {};
}

}  // namespace commands::settings_page
