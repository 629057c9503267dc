/*
 * Calls the upload command handlers directly, without a window, against settings saved in a
 * temporary home and a keyring held in memory. The fixture points HOME and XDG_CONFIG_HOME at that
 * home before a test and puts them back afterwards. A test sets up storage with given, then runs a
 * handler through call and looks at its outcome. Upload state sits in a registry that outlives the
 * fixture, so counters are compared with their earlier values instead of zero.
 */
#include "commands/upload_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "editor/editor.hpp"
#include "editor/state.hpp"
#include "settings/keyring.hpp"
#include "settings/secrets.hpp"
#include "settings/store.hpp"
#include "test_support.hpp"
#include "util/registry.hpp"

namespace {

using settings::Provider;
using settings::StorageConfig;

class UploadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry may still hold the state from an earlier test's SetUp, so it is registered just
    // once.
    if (!registry::has<commands::UploadsInFlight>()) commands::manage_upload_state();
    editor::manage_state();
    saved_home_ = std::getenv("HOME");
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // a change to the variable.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr) saved_config_ = config;
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    settings::use_keyring(keyring_);
  }
  void TearDown() override {
    settings::use_keyring(nullptr);
    ::setenv("HOME", saved_home_.c_str(), 1);
    // A variable that was absent before is unset again; setting it to an empty string would be a
    // different state for later tests.
    if (saved_config_) {
      ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  // Replaces both the settings and the secret, so one table row leaves nothing behind for the
  // next. The ASSERT lines return from this helper alone: after a failure the calling test still
  // runs on.
  void given(StorageConfig storage, std::optional<std::string> secret) {
    settings::Settings s;
    s.storage = std::move(storage);
    {
      // save asks for the lock as proof that it is held; the braces release it before the keyring
      // is touched.
      settings::SaveLock held;
      ASSERT_TRUE(settings::save(held, s, settings::OverUnreadable::Replace));
    }
    (void)keyring_->remove(std::string(settings::SECRET_ACCOUNT));
    // nullopt leaves the account without an entry, while "" writes an empty one. The table needs
    // both cases.
    if (secret) {
      ASSERT_TRUE(keyring_->write(std::string(settings::SECRET_ACCOUNT), *secret));
    }
  }

  // Builds the Call that a handler expects, with raw left null for commands that take their input
  // from args alone. The raw body is passed by pointer, so it must live until the handler returns.
  static commands::Outcome call(commands::Outcome (*handler)(const commands::Call&), nlohmann::json args,
                                const commands::RawBody* raw = nullptr) {
    commands::Call c{"test", commands::Args(std::move(args)), raw, {"editor"}, {}};
    return handler(c);
  }

  test_support::TempDir home_;
  std::shared_ptr<settings::MemoryKeyring> keyring_ = std::make_shared<settings::MemoryKeyring>();
  std::string saved_home_;
  std::optional<std::string> saved_config_;
};

TEST_F(UploadCommands, StorageIsReadyOnlyWithTheThreeFieldsFilledAndASecret) {
  const StorageConfig full{Provider::S3, "us-east-1", "shots", "AKIA1", "", false};
  struct Case {
    const char* name;
    StorageConfig storage;
    std::optional<std::string> secret;
    bool ready;
  };
  const Case cases[] = {
      {"complete", full, "s3cret", true},
      {"bad bucket name still counts", {Provider::S3, "us-east-1", "Not_A_Bucket", "AKIA1", "", false}, "s3cret", true},
      {"blank bucket", {Provider::S3, "us-east-1", "", "AKIA1", "", false}, "s3cret", false},
      {"white-space bucket", {Provider::S3, "us-east-1", " \t ", "AKIA1", "", false}, "s3cret", false},
      {"no secret", full, std::nullopt, false},
      {"empty secret", full, "", false},
  };
  // storage_ready and storage_credentials are checked side by side so that they can't drift apart
  // on what counts as configured. Not being ready is a successful answer of false, whereas missing
  // credentials are an error with a text.
  for (const auto& c : cases) {
    given(c.storage, c.secret);
    auto ready = call(commands::upload_cmd::storage_ready, nlohmann::json::object());
    ASSERT_TRUE(ready) << c.name;
    EXPECT_EQ(ready->json, c.ready) << c.name;
    auto credentials = commands::storage_credentials();
    EXPECT_EQ(credentials.has_value(), c.ready) << c.name;
    if (!c.ready) {
      EXPECT_EQ(credentials.error(), commands::NOT_CONFIGURED_TEXT) << c.name;
    }
  }
}

TEST_F(UploadCommands, EditorUploadWithoutACaptureIdFailsAndLeavesTheCountersAsTheyWere) {
  commands::RawBody raw;
  raw.bytes = "not a picture";
  auto& inflight = registry::get<commands::UploadsInFlight>();
  const auto all = inflight.all.load();
  const auto from_editor = editor::states().uploads.load();
  // The bytes are no picture either, yet the answer names the capture id.
  auto answer = call(commands::upload_cmd::editor_upload, nlohmann::json::object(), &raw);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "missing capture id");
  EXPECT_EQ(inflight.all.load(), all);
  EXPECT_EQ(editor::states().uploads.load(), from_editor);
}

TEST_F(UploadCommands, LinksAreNotCopiedBeforeAnUploadGaveOne) {
  auto card = call(commands::upload_cmd::copy_link, {{"captureId", 987654}});
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error(), "That capture has no link yet.");
  auto editor = call(commands::upload_cmd::editor_copy_link, {{"captureId", 987654}});
  ASSERT_FALSE(editor);
  EXPECT_EQ(editor.error(), "This capture has no link yet.");
  // A capture being uploaded has no link to copy yet either: its slot is held.
  auto slot = registry::get<commands::PublishedCaptures>().slot(987655);
  {
    // The result is filled in on purpose, so the refusal comes from the held mutex and not from an
    // empty slot. The handler runs on this same thread: if it waited for the mutex, the test would
    // hang.
    std::lock_guard uploading(slot->mutex);
    slot->result = upload::UploadResult{"2026/12/x.png", "https://l/x.png", 10};
    auto held = call(commands::upload_cmd::copy_link, {{"captureId", 987655}});
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), "That capture has no link yet.");
  }
  // Filling the slot by hand recorded no status, so the id has a result but its status is null.
  EXPECT_EQ(call(commands::upload_cmd::upload_status, {{"captureId", 987655}})->json, nullptr);
}

}  // namespace
