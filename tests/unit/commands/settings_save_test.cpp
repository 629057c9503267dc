/*
 * Checks what a settings save does with storage groups and their secrets, and runs the save, the
 * forgetting of a provider and the connection test against a real settings file and keyring. The
 * save's storage decision is first tested alone, as a table of submitted and stored documents. The
 * other tests share a fixture that moves the home folder to a temporary one, takes a turn on the
 * keyring and replaces the shortcut, tray and history neighbours. They seed a state with given(),
 * call a command, then read the file, the keyring items and the counters. The provider in use has
 * one keyring item and parked providers have their own, so switching moves secrets between items.
 */
#include "commands/settings_save.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "commands/settings_commands.hpp"
#include "settings/keyring.hpp"
#include "settings/secrets.hpp"
#include "settings/store.hpp"
#include "shell/autostart.hpp"
#include "diag/diag.hpp"
#include "shell/hotkeys.hpp"
#include "test_support.hpp"
#include "upload/s3_support.hpp"

namespace {

namespace fs = std::filesystem;
using commands::plan_storage_save;
using commands::StoragePlan;
using settings::Provider;
using settings::Settings;
using settings::StorageConfig;
using test_support::read_file;
using test_support::TempDir;

// A complete group in which only the access key varies, since a changed key is what calls for a
// new secret. It has no link and does not upload by itself.
StorageConfig r2(std::string key = "R2ACCESSKEY1") {
  return StorageConfig{Provider::R2, "0123456789abcdef0123456789abcdef", "shots", std::move(key), "", false};
}
StorageConfig s3(std::string key = "S3ACCESSKEY1") {
  return StorageConfig{Provider::S3, "us-east-1", "my-shots", std::move(key), "https://files.example.com", false};
}
StorageConfig b2() { return StorageConfig{Provider::B2, "us-west-004", "b2shots", "B2ACCESSKEY1", "", false}; }
// Keeps the provider but no credentials. Submitted with an empty secret, this is how "this
// computer only" is expressed.
StorageConfig blank(Provider p = Provider::R2) { return StorageConfig{p, "", "", "", "", false}; }

// The other settings keep their defaults, so two documents built here differ only in their storage
// parts.
Settings with(StorageConfig storage, std::vector<StorageConfig> remembered = {}) {
  Settings s;
  s.storage = std::move(storage);
  s.remembered = std::move(remembered);
  return s;
}

// ---------------------------------------------------------------------------------------------
// The storage plan: a pure decision over the submitted and stored documents.

struct PlanCase {
  // Printed when a row fails, since the loop otherwise gives no hint which one it was.
  const char* name;
  Settings submitted;
  Settings stored;
  // Three meanings: no value is nothing typed, an empty string asks for this computer only, and
  // other text is a newly typed secret.
  std::optional<std::string> secret;
  // Whether a secret is stored for the group in use. The plan is only told that one exists and
  // never sees it.
  bool current_secret;
  std::set<Provider> parked;
  // A plan holds the remembered groups to store, the group whose secret is to be parked, and the
  // provider whose parked secret is to come back. A refusal is the message for the user.
  std::expected<StoragePlan, std::string> want;
};

TEST(StoragePlan, DecisionList) {
  const std::string complete_fields =
      "Complete the account or region, bucket, and access key ID before saving this provider.";
  const std::string matching = "Enter the matching secret when changing the access key ID.";
  // One character, below the minimum of 3 that the message names.
  StorageConfig bad_bucket = r2();
  bad_bucket.bucket = "a";
  StorageConfig page_shapes = r2();  // what the page's own rules let through
  page_shapes.account_id = "my-account-01";
  page_shapes.bucket = "My_Bucket.v2";
  StorageConfig auto_no_link = s3();
  // A link of white space counts as no link, so automatic upload is refused.
  auto_no_link.public_base_url = " ";
  auto_no_link.auto_upload = true;
  StorageConfig plain_http = s3();
  plain_http.public_base_url = "http://files.example.com";
  StorageConfig with_query = s3();
  with_query.public_base_url = "https://files.example.com/?a=1";
  // No credentials but a leftover link. The same group gives two different messages in the table,
  // depending on whether an empty secret or none comes with it.
  StorageConfig link_only = blank(Provider::S3);
  link_only.public_base_url = "https://files.example.com";
  StorageConfig half = r2();
  // Spaces do not fill a field, so this group is incomplete: it can neither be saved nor stay
  // remembered.
  half.bucket = "  ";
  const std::string link_message =
      "The link address has to be a full web address that starts with https://, like https://files.example.com.";

  // The first row stores R2 and remembers S3, another R2, an incomplete R2 and a second S3. Only
  // the first S3 is kept: R2 is in use, and a provider is remembered once. In the switch with a
  // typed secret, the remembered S3 and B2 become B2 and R2: S3 leaves the list because it is now
  // in use, and the old R2 is added at the end with its secret parked.
  const std::vector<PlanCase> cases = {
      {"unchanged group keeps usable remembered groups of other providers",
       with(r2()), with(r2(), {s3(), r2("OTHERKEY1"), half, s3("S3SECONDKEY")}), std::nullopt, true, {},
       StoragePlan{{s3()}, std::nullopt, std::nullopt}},
      {"this computer parks a complete stored group", with(blank()), with(r2(), {s3(), r2("OLDKEY123")}), "", true, {},
       StoragePlan{{s3(), r2()}, r2(), std::nullopt}},
      {"this computer without a stored secret parks nothing", with(blank()), with(r2(), {s3()}), "", false, {},
       StoragePlan{{s3()}, std::nullopt, std::nullopt}},
      {"this computer with a field left", with(link_only), with(r2()), "", true, {},
       std::unexpected("Clear cloud fields and turn off auto-upload to use this computer only.")},
      {"blank credentials with a link", with(link_only), with(r2()), std::nullopt, true, {},
       std::unexpected(complete_fields)},
      {"blank credentials with a secret", with(blank()), with(blank()), "typed", false, {},
       std::unexpected("Complete a cloud provider before storing its secret access key.")},
      {"blank credentials while a provider is in use", with(blank()), with(r2()), std::nullopt, true, {},
       std::unexpected("Choose this computer to turn uploads off; a provider needs complete credentials before it can "
                       "be the one in use.")},
      {"blank credentials on a fresh installation", with(blank()), with(blank(), {s3()}), std::nullopt, false, {},
       StoragePlan{{s3()}, std::nullopt, std::nullopt}},
      {"some credentials missing", with(half), with(blank()), "typed", false, {}, std::unexpected(complete_fields)},
      {"malformed bucket", with(bad_bucket), with(blank()), "typed", false, {},
       std::unexpected("A bucket name is 3 to 63 letters, numbers, dots and hyphens.")},
      {"what the page accepts the core accepts", with(page_shapes), with(blank()), "typed", false, {},
       StoragePlan{{}, std::nullopt, std::nullopt}},
      {"changed access key without a secret", with(r2("NEWACCESSKEY")), with(r2()), std::nullopt, true, {},
       std::unexpected(matching)},
      {"same group but no stored secret", with([] {
         // Only the link differs from the stored group. The access key is unchanged, so the
         // refusal comes from the missing stored secret alone.
         auto g = r2();
         g.public_base_url = "https://x.example.com";
         return g;
       }()),
       with(r2()), std::nullopt, false, {}, std::unexpected("Enter a secret access key before saving this provider.")},
      {"switching with a typed secret parks the complete stored group", with(s3()), with(r2(), {s3("OLD"), b2()}),
       "typed", true, {}, StoragePlan{{b2(), r2()}, r2(), std::nullopt}},
      {"switching back restores the parked secret", with(r2()), with(s3(), {r2()}), std::nullopt, true, {Provider::R2},
       StoragePlan{{s3()}, s3(), Provider::R2}},
      {"switching back with another access key", with(r2("ANOTHERKEY1")), with(s3(), {r2()}), std::nullopt, true,
       {Provider::R2}, std::unexpected(matching)},
      {"switching back without a parked secret", with(r2()), with(s3(), {r2()}), std::nullopt, true, {},
       std::unexpected(matching)},
      {"a provider never set up, after another one", with(b2()), with(r2()), std::nullopt, true, {},
       std::unexpected("Enter a new secret access key when changing storage providers.")},
      {"a provider never set up, fresh", with(b2()), with(blank()), std::nullopt, false, {},
       std::unexpected("Enter a secret access key before saving this provider.")},
      {"automatic upload without a link", with(auto_no_link), with(blank()), "typed", false, {},
       std::unexpected("Add a public base URL before enabling automatic upload.")},
      {"plain http link", with(plain_http), with(blank()), "typed", false, {}, std::unexpected(link_message)},
      {"link with a query", with(with_query), with(blank()), "typed", false, {}, std::unexpected(link_message)},
  };
  for (const auto& c : cases) {
    // The parked secrets are looked up through a callback. Here it answers from the row's own set,
    // so the table needs no keyring.
    auto got = plan_storage_save(c.submitted, c.stored, c.secret, c.current_secret,
                                 [&](Provider p) { return c.parked.contains(p); });
    // Compares plans as well as messages, since either side may hold an error. The error text is
    // read only when there is no plan.
    EXPECT_EQ(got, c.want) << c.name << (got ? "" : ": " + got.error());
  }
}

// ---------------------------------------------------------------------------------------------
// The save and the forget, against the real settings file and the desktop's keyring.

const char* ACCOUNTS[] = {"storage-secret", "storage-secret-r2", "storage-secret-s3", "storage-secret-b2"};

// Stands in for the desktop's shortcut registration and keeps ids only, so the set registered at
// the end of a save can be compared as a whole.
class FakeShortcuts : public hotkeys::ShortcutService {
 public:
  // Ids that count as held by another program. Registering one fails and leaves the registered set
  // as it was.
  std::set<std::uint32_t> taken;
  std::set<std::uint32_t> registered;
  std::expected<void, std::string> register_shortcut(const hotkeys::Shortcut& s) override {
    if (taken.contains(s.id())) return std::unexpected(std::string("HotKey already registered"));
    registered.insert(s.id());
    return {};
  }
  void unregister_all() override { registered.clear(); }
};

// The ids that a settings document should lead to, found through the same plan function that the
// shortcuts module offers. value() throws if the plan is refused, so pass only valid shortcuts.
std::set<std::uint32_t> ids_of(const settings::Hotkeys& keys) {
  std::set<std::uint32_t> ids;
  for (const auto& p : hotkeys::plan(keys).value()) ids.insert(p.shortcut.id());
  return ids;
}

class SettingsSave : public ::testing::Test {
 public:
  // The order matters: the turn on the keyring comes before its items are cleared, and the default
  // shortcuts are registered before the neighbours are replaced. A failed save is later measured
  // against those defaults.
  void SetUp() override {
    // Without a session bus there is no keyring to test with. That is a failure under CI, where
    // the tests are meant to run, and a skip elsewhere.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << "no session bus: run the tests under scripts/test-env";
      GTEST_SKIP() << "no session bus with a keyring (run the tests under scripts/test-env)";
    }
    // The keyring is one for every test process of this run: take turns.
    turn_.emplace();
    // Kept so that TearDown can put the environment back; it belongs to the whole process and not
    // to one test.
    saved_home_ = std::getenv("HOME");
    saved_config_ = std::getenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    ::unsetenv("FLATPAK_ID");
    settings::use_keyring(nullptr);
    // Keyring items outlive the process, so leftovers of an earlier run are removed first.
    // Removing an item that does not exist has to succeed as well.
    for (auto* account : ACCOUNTS) ASSERT_TRUE(settings::keyring()->remove(account)) << account;
    hotkeys::register_at_launch(shortcuts_, settings::Hotkeys{});
    saved_neighbours_ = commands::save_neighbours();
    // Replaces four neighbours and leaves the others as they were. Launch at login, for one, still
    // goes through its usual function until a test replaces it.
    commands::use_save_neighbours([this](commands::SaveNeighbours& n) {
      n.apply_hotkeys = [this](const settings::Hotkeys& k) { return hotkeys::apply(shortcuts_, k); };
      n.restore_hotkeys = [this](const settings::Hotkeys& k) { hotkeys::restore_hotkeys(shortcuts_, k); };
      n.refresh_tray = [this] { ++tray_refreshes_; };
      n.history_changed = [this] { ++history_events_; };
    });
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a skip or failure in SetUp. Without a turn nothing was
    // changed, and the saved values are empty and must not be written back.
    if (!turn_) return;
    for (auto* account : ACCOUNTS) (void)settings::keyring()->remove(account);
    commands::use_save_neighbours([this](commands::SaveNeighbours& n) { n = saved_neighbours_; });
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
    // Comes last, because the next process may use the keyring as soon as the turn is given up.
    // Its items have to be gone by then.
    turn_.reset();
  }

  fs::path folder() const { return home_.path() / ".config" / "com.tamsworthy.kinbolt"; }
  fs::path file() const { return folder() / "settings.json"; }
  // Reads the keyring directly and not through a command, so a test sees what is really stored. No
  // value means that there is no such item.
  static std::optional<std::string> item(const char* account) { return settings::keyring()->read(account); }

  // Stores a document and secrets as an earlier save would have left them.
  void given(const Settings& s, std::optional<std::string> current, std::map<Provider, std::string> parked = {}) {
    {
      // The save asks for a held lock. The inner braces let it go before the secrets are stored
      // and before the test runs a command that saves.
      settings::SaveLock held;
      ASSERT_TRUE(settings::save(held, s, settings::OverUnreadable::Replace));
    }
    // Without a value the current item is left alone, not removed. A second given() in the same
    // test therefore keeps the earlier secret.
    if (current) {
      ASSERT_TRUE(settings::set_secret(*current));
    }
    for (const auto& [p, v] : parked) {
      ASSERT_TRUE(settings::set_parked_secret(p, v));
    }
  }

  // Counts how often the text occurs in the log, and gives 0 when there is no log path. Other
  // entries may already be there, so callers compare with an earlier count or ask for a minimum.
  static std::size_t logged(const std::string& text) {
    auto path = diag::log_path();
    if (!path) return 0;
    auto all = read_file(*path);
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  TempDir home_;
  // Has to be declared before shortcuts_, which is built from it.
  FakeShortcuts service_;
  hotkeys::State shortcuts_{service_};
  int tray_refreshes_ = 0;
  int history_events_ = 0;

 private:
  // Optional, because the turn is taken only once a session bus is known to exist. TearDown also
  // uses it to tell whether SetUp got that far.
  std::optional<test_support::KeyringTurn> turn_;
  std::string saved_home_, saved_config_;
  commands::SaveNeighbours saved_neighbours_;
};

TEST_F(SettingsSave, PlainChangeWritesTheFileOnlyAndTheSameSaveAgainWritesNothing) {
  given(with(r2()), "r2-secret");
  Settings s = settings::load();
  s.general.play_sound = false;
  s.remembered = {b2()};  // the page's list is never used
  const auto before = logged("settings unchanged, not written");

  auto saved = commands::settings_save_blocking(s, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  // A successful save carries an optional warning, so an empty value means that it went through
  // with nothing to say.
  EXPECT_EQ(*saved, std::nullopt);
  const Settings stored = settings::load();
  EXPECT_FALSE(stored.general.play_sound);
  EXPECT_TRUE(stored.remembered.empty());
  EXPECT_EQ(item("storage-secret"), "r2-secret");
  EXPECT_EQ(tray_refreshes_, 1);
  // The save folder did not change, so the history has no reason to reload.
  EXPECT_EQ(history_events_, 0);

  // The document still carries the page's B2 entry, which is not in the file. It counts as
  // unchanged all the same, because that list is ignored before the comparison.
  auto again = commands::settings_save_blocking(s, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_EQ(logged("settings unchanged, not written"), before + 1);
}

TEST_F(SettingsSave, SwitchingProvidersParksAndRestoresSecrets) {
  // Two leftovers with different reasons to go: S3 becomes the provider in use and gets a typed
  // secret, and B2 has a parked secret but no remembered group to go with it.
  given(with(r2()), "r2-secret", {{Provider::S3, "stale"}, {Provider::B2, "stale"}});
  Settings s = settings::load();
  s.storage = s3();
  // The typed secret takes the place of R2's in the current item, so R2's has to be parked or it
  // would be lost.
  auto saved = commands::settings_save_blocking(s, "s3-secret");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(item("storage-secret"), "s3-secret");
  EXPECT_EQ(item("storage-secret-r2"), "r2-secret");
  EXPECT_EQ(item("storage-secret-s3"), std::nullopt);
  EXPECT_EQ(item("storage-secret-b2"), std::nullopt);
  EXPECT_EQ(settings::load().remembered, std::vector<StorageConfig>{r2()});
  EXPECT_EQ(settings::load().storage, s3());

  // Back to R2 without typing: its kept secret comes back and S3's is kept in turn.
  s.storage = r2();
  saved = commands::settings_save_blocking(s, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(item("storage-secret"), "r2-secret");
  EXPECT_EQ(item("storage-secret-s3"), "s3-secret");
  // A secret that is in use again no longer has a parked copy.
  EXPECT_EQ(item("storage-secret-r2"), std::nullopt);
  EXPECT_EQ(settings::load().remembered, std::vector<StorageConfig>{s3()});

  // This computer only: the secret in use goes, R2 is kept for later.
  s.storage = blank(Provider::R2);
  // The empty string is essential. With no value at all, the same blank group would be refused
  // while a provider is in use.
  saved = commands::settings_save_blocking(s, "");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(item("storage-secret"), std::nullopt);
  EXPECT_EQ(item("storage-secret-r2"), "r2-secret");
  EXPECT_EQ(settings::load().remembered, (std::vector<StorageConfig>{s3(), r2()}));
}

TEST_F(SettingsSave, SecretOfWhiteSpaceCountsAsNoneTyped) {
  given(with(r2()), "r2-secret");
  Settings s = settings::load();
  // White space is treated like no value and not like an empty string, which would ask for this
  // computer only. The stored secret therefore stays.
  auto saved = commands::settings_save_blocking(s, " \t ");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(item("storage-secret"), "r2-secret");

  // With a changed access key the stored secret no longer fits, so spaces must not pass as the new
  // one.
  s.storage = r2("CHANGEDKEY1");
  saved = commands::settings_save_blocking(s, "   ");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Enter the matching secret when changing the access key ID.");
}

TEST_F(SettingsSave, FailedFileWritePutsSecretAndShortcutsBack) {
  given(with(r2()), "r2-secret");
  // The exact bytes are kept, so the test notices a rewritten file even if it would load to the
  // same settings.
  const std::string before = read_file(file());
  // The temporary file cannot be made while a folder holds its name.
  fs::create_directories(folder() / "settings.json.tmp");
  Settings s = settings::load();
  // Provider, secret and shortcut change together, so the failing save has something to leave
  // unchanged in the keyring as well as in the registered shortcuts.
  s.storage = s3();
  s.hotkeys.capture_area = "CmdOrCtrl+Shift+K";

  auto saved = commands::settings_save_blocking(s, "s3-secret");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("could not save settings: ")) << saved.error();
  EXPECT_EQ(item("storage-secret"), "r2-secret");
  EXPECT_EQ(read_file(file()), before);
  // The comparison is with the defaults registered in SetUp: the new capture shortcut is gone and
  // the old one is back.
  EXPECT_EQ(service_.registered, ids_of(settings::Hotkeys{}));
}

TEST_F(SettingsSave, RefusedShortcutKeepsTheOldOnesAndSavesNothing) {
  given(with(blank()), std::nullopt);
  const std::string before = read_file(file());
  Settings s = settings::load();
  s.hotkeys.capture_text = "CmdOrCtrl+Alt+T";
  // Makes just this combination refuse to register, while the other shortcuts of the document are
  // still free.
  service_.taken.insert(hotkeys::parse("CmdOrCtrl+Alt+T")->id());

  auto saved = commands::settings_save_blocking(s, std::nullopt);
  ASSERT_FALSE(saved);
  // The message names the shortcut the way the user's keyboard shows it, with Ctrl in place of the
  // stored CmdOrCtrl.
  EXPECT_NE(saved.error().find("Ctrl+Alt+T"), std::string::npos) << saved.error();
  EXPECT_EQ(service_.registered, ids_of(settings::Hotkeys{}));
  EXPECT_EQ(read_file(file()), before);

  // The same document goes through once the combination is free, so the refusal left nothing
  // behind that blocks a second try.
  service_.taken.clear();
  saved = commands::settings_save_blocking(s, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(service_.registered, ids_of(s.hotkeys));
}

TEST_F(SettingsSave, LaunchAtLoginFollowsTheLoginItemAndAFailureIsAWarning) {
  given(with(blank()), std::nullopt);
  Settings s = settings::load();
  s.general.launch_at_login = true;
  // Uses the fixture's untouched autostart neighbour, so a real entry file is created. The checks
  // below look at the entry, the reported state and the view.
  auto saved = commands::settings_save_blocking(s, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(autostart::autostart_state());
  EXPECT_TRUE(fs::exists(*autostart::entry_path()));
  EXPECT_TRUE(commands::settings_view().settings.general.launch_at_login);

  // Only this neighbour is swapped for one that fails; the four from SetUp stay. TearDown puts the
  // saved set back.
  commands::use_save_neighbours([](commands::SaveNeighbours& n) {
    n.apply_autostart = [](bool) -> std::expected<void, std::string> {
      return std::unexpected("could not set launch at login: Permission denied");
    };
  });
  s.general.launch_at_login = false;
  saved = commands::settings_save_blocking(s, std::nullopt);
  // The save succeeds although the login item could not be changed. The problem comes back as the
  // warning, so the other settings are not held up by it.
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "could not set launch at login: Permission denied");
  EXPECT_TRUE(settings::load().general.launch_at_login) << "the stored value is the actual state";
}

TEST_F(SettingsSave, FolderThatCannotTakeFilesWarnsAndTellsHistory) {
  given(with(blank()), std::nullopt);
  // An ordinary file in the middle of the path. No folder can be created below it whatever the
  // user's rights are, so the warning does not depend on permissions.
  test_support::write_file(home_ / "a-file", "x");
  Settings s = settings::load();
  s.general.save_folder = (home_.path() / "a-file" / "inside").string();
  auto saved = commands::settings_save_blocking(s, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "Kinbolt can’t add files to that folder, so captures will be copied but not saved");
  // The folder setting changed, so the history is told even though the folder cannot take files.
  EXPECT_EQ(history_events_, 1);

  // The tilde stands for the fixture's temporary home, and the save creates the folder there.
  s.general.save_folder = "~/Shots";
  saved = commands::settings_save_blocking(s, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, std::nullopt);
  EXPECT_TRUE(fs::is_directory(home_.path() / "Shots"));
}

TEST_F(SettingsSave, ForgettingProviders) {
  given(with(s3(), {r2(), b2()}), "s3-secret", {{Provider::R2, "r2-secret"}, {Provider::B2, "b2-secret"}});

  // Forgetting the provider in use blanks its group but keeps S3 as the provider, and removes the
  // current secret. The groups and secrets of the other two stay.
  auto view = commands::storage_forget_blocking(Provider::S3);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->settings.storage, blank(Provider::S3));
  EXPECT_FALSE(view->has_secret);
  EXPECT_EQ(item("storage-secret"), std::nullopt);
  EXPECT_EQ(item("storage-secret-r2"), "r2-secret");

  // R2 is only remembered, so here the entry in the list and the parked secret go together, and
  // B2's pair is left alone.
  view = commands::storage_forget_blocking(Provider::R2);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->settings.remembered, std::vector<StorageConfig>{b2()});
  EXPECT_EQ(item("storage-secret-r2"), std::nullopt);
  EXPECT_EQ(item("storage-secret-b2"), "b2-secret");

  // Nothing left of S3: still saved and logged.
  view = commands::storage_forget_blocking(Provider::S3);
  ASSERT_TRUE(view) << view.error();
  // A minimum and not an exact number, since the log may already hold the same line from
  // elsewhere.
  EXPECT_GE(logged("storage: s3 removed from this computer"), 2u);
  // One refresh for each of the three calls, including the last, which had nothing left to remove.
  EXPECT_EQ(tray_refreshes_, 3);
}

TEST_F(SettingsSave, ViewTellsWhetherTheGroupInUseHasASecret) {
  given(with(r2()), std::nullopt);
  EXPECT_FALSE(commands::settings_view().has_secret);
  ASSERT_TRUE(settings::set_secret("r2-secret"));
  EXPECT_TRUE(commands::settings_view().has_secret);
  auto half = r2();
  // Makes the group incomplete. The secret stored above is still in the keyring, because given()
  // without a value leaves it there, yet the view must say that there is none for this group.
  half.bucket = " ";
  given(with(half), std::nullopt);
  EXPECT_FALSE(commands::settings_view().has_secret);
  auto json = commands::to_json(commands::settings_view());
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  // Fixes the names and also the order in which the keys are written.
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "has_secret", "sandboxed", "clicks_supported"}));
}

// ---------------------------------------------------------------------------------------------
// The connection test: which secret it takes, and what a provider's answer becomes.

TEST_F(SettingsSave, ConnectionTestFindsTheSavedSecretOrSaysWhy) {
  // Gives the error object, or JSON null when the test unexpectedly succeeds, so that the
  // comparison with a message then fails.
  auto failure_of = [](const StorageConfig& g, std::optional<std::string> secret) {
    auto r = commands::settings_page::run_settings_test(g, secret);
    return r ? nlohmann::json() : r.error();
  };
  auto spaces = s3();
  // Checked before any secret is considered: a typed one does not help when a field holds only
  // spaces.
  spaces.bucket = "   ";
  EXPECT_EQ(failure_of(spaces, "x"),
            (nlohmann::json{{"kind", "other"}, {"message", "Fill in every field before testing the connection."}}));

  given(with(r2("SHAREDKEY1")), std::nullopt);
  // The same access key text under another provider. Provider and key both have to match before a
  // stored secret is considered.
  auto other_provider = s3("SHAREDKEY1");
  EXPECT_EQ(failure_of(other_provider, std::nullopt)["message"], "Type the secret key for this access key before testing.");
  // This group does match the one in use, and the typed spaces count as nothing. The lookup gets
  // as far as the keyring and finds no item, hence the different message.
  EXPECT_EQ(failure_of(r2("SHAREDKEY1"), "  ")["message"], "no secret access key saved");
  // The trailing space makes it another access key: the keys are compared as written, without
  // trimming.
  EXPECT_EQ(failure_of(r2("SHAREDKEY1 "), std::nullopt)["message"],
            "Type the secret key for this access key before testing.");
}

TEST_F(SettingsSave, ConnectionTestAgainstTheTestServer) {
  REQUIRE_S3_SERVERS();
  const auto group = s3_support::test_group();
  // A parked group of the same provider and key: its secret is the one used.
  given(with(blank(), {group}), std::nullopt, {{group.provider, s3_support::test_secret()}});
  auto ok = commands::settings_page::run_settings_test(group, std::nullopt);
  ASSERT_TRUE(ok) << ok.error().dump();
  EXPECT_EQ((*ok)["cannot_delete"], nullptr);

  // A typed secret goes ahead of the parked one. The parked secret would have worked, so the
  // refusal proves that the typed one was sent.
  auto refused = commands::settings_page::run_settings_test(group, "not-the-secret");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (nlohmann::json{{"kind", "auth"},
                                             {"message", "the access key or secret was rejected by the provider"}}));
  // Right credentials with a bucket that does not exist, so the answer has to blame the bucket and
  // not the sign-in.
  auto missing = group;
  missing.bucket = "no-such-bucket";
  auto not_found = commands::settings_page::run_settings_test(missing, s3_support::test_secret());
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error()["kind"], "bucket");
}

}  // namespace
