/*
 * Checks how storage secrets are read, stored and forgotten, and what callers are told when the
 * keyring fails. One test works on the session's real Secret Service and looks at the items with
 * secret-tool, from outside the code under test. The walk test swaps in a MemoryKeyring through
 * settings::use_keyring, a choice that outlives the test and is therefore set back with nullptr.
 * The others start a private bus or name one that does not exist, and run a probe program whose
 * environment carries the bus address and the time-out.
 */
#include "settings/secrets.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "settings/keyring.hpp"
#include "diag/diag.hpp"
#include "test_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using settings::Provider;
using test_support::TempDir;

const char* const SERVICE = "com.tamsworthy.kinbolt";
const char* const ACCOUNTS[] = {"storage-secret", "storage-secret-r2", "storage-secret-s3", "storage-secret-b2"};

// Counts matches over the whole log, whoever wrote them, so the text searched for must be
// particular to one test. The search resumes one character after each match, so overlapping
// matches count too. Without a log path the answer is 0.
std::size_t times_logged(const std::string& text) {
  auto log = diag::log_path();
  if (!log) return 0;
  std::string all = test_support::read_file(*log);
  std::size_t n = 0;
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

std::vector<settings::StorageConfig> groups_of(std::initializer_list<Provider> providers) {
  std::vector<settings::StorageConfig> out;
  for (auto p : providers) {
    settings::StorageConfig group;
    group.provider = p;
    out.push_back(group);
  }
  return out;
}

// ---------------------------------------------------------------- processes for the bus tests

std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  // An inherited variable that is also in extra is left out before extra is appended, so the child
  // does not get both values: with HOME=/a inherited and HOME=/b in extra, only HOME=/b is passed.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    if (!extra.contains(kv.substr(0, kv.find('=')))) env.push_back(kv);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// A program running beside the test, its output on a pipe; stopped by its id when the test ends.
class Background {
 public:
  // Takes argv by value because posix_spawn wants writable char pointers. These point into the
  // strings of argv and env, which must not change until the spawn is done.
  Background(std::vector<std::string> argv, const std::map<std::string, std::string>& extra,
             const std::optional<fs::path>& input = std::nullopt) {
    auto env = environment_with(extra);
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the pipe out of other programs started meanwhile; a stray copy of the
    // write end would hold back end of file. If no pipe can be made, pid_ and out_ stay -1 and the
    // destructor has nothing to do.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (input) posix_spawn_file_actions_addopen(&actions, 0, input->c_str(), O_RDONLY, 0);
    // posix_spawn does not search PATH, so argv[0] has to be a full path. After a failure pid_ is
    // -1, and since the write end is closed just below, first_line meets end of file and returns
    // empty instead of waiting.
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Background() {
    // The check for a positive id matters: kill with -1 would signal every process the user may
    // signal. waitpid has no time limit, so the program has to end on SIGTERM.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // The first line of output, waiting at most 10 seconds; empty when none came.
  std::string first_line() {
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return "";
      char buf[256];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      line.append(buf, static_cast<std::size_t>(n));
    }
    // Bytes read past the line break are dropped with the buffer, so only the first call gives the
    // program's first line.
    return line.substr(0, line.find('\n'));
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A session bus of our own on which nothing provides the Secret Service (no service files).
class PrivateBus {
 public:
  PrivateBus() {
    fs::path config = dir_ / "bus.conf";
    test_support::write_file(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.path().string() +
                                         R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    // --nofork keeps the daemon under the process id that Background will stop, and
    // --print-address=1 writes the address it listens on to standard output, where first_line
    // picks it up.
    daemon_ = std::make_unique<Background>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                 "--print-address=1"},
        std::map<std::string, std::string>{});
    address_ = daemon_->first_line();
  }
  const std::string& address() const { return address_; }

 private:
  // Members are destroyed in reverse order, so the daemon is stopped before the folder with its
  // socket goes.
  TempDir dir_;
  std::unique_ptr<Background> daemon_;
  std::string address_;
};

// Runs the probe in its own process, so the bus address and time-out in env reach only that run.
// The probe is expected to exit with 0 even when the keyring refuses, and tells the outcome in its
// output: none, ok, value: or error:.
std::string keyring_probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{test_support::probe("keyring_probe").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test_support::run_program(argv, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// ---------------------------------------------------------------- the real keyring

bool secrets_owned(GDBusConnection* bus) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // g_variant_get writes a gboolean, which is an int, so a C++ bool here would be overrun.
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

bool secret_service_reachable() {
  // Without an address GLib would start a bus of its own: never in a test.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool owned = secrets_owned(bus);
  g_object_unref(bus);
  return owned;
}

// What `secret-tool lookup` finds for an account; none when it finds nothing.
std::optional<std::string> looked_up(const std::string& account) {
  auto r = test_support::run_program({"/usr/bin/secret-tool", "lookup", "service", SERVICE, "account", account}, {});
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

// `secret-tool store` with the value on its standard input.
void stored_by_tool(const std::string& account, const std::string& value) {
  TempDir dir;
  test_support::write_file(dir / "value", value);
  std::vector<std::string> argv{
      "/usr/bin/secret-tool", "store", "--label=test", "service", SERVICE, "account", account};
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (dir / "value").c_str(), O_RDONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// One test walks every step on the test environment's keyring, so that no two test processes
// run by CTest at once change the same items.
TEST(TestEnvironmentKeyring, StoresReadsDeletesAndForgetsWhereOtherToolsFindThem) {
  if (!secret_service_reachable()) {
    GTEST_SKIP() << "no Secret Service on the session bus: run inside scripts/test-env (gnome-keyring)";
  }
  test_support::KeyringTurn turn;
  // With nullptr the settings code works on the real keyring, which is why secret-tool can see its
  // items below.
  settings::use_keyring(nullptr);
  auto clear = [] {
    // Removing an account that has no item counts as success, so this works on an empty keyring as
    // well as on leftovers of a run that was cut short.
    for (const char* account : ACCOUNTS) ASSERT_TRUE(settings::keyring()->remove(account).has_value());
  };
  clear();

  {
    SCOPED_TRACE("the current secret");
    EXPECT_EQ(settings::secret(), std::nullopt);
    ASSERT_TRUE(settings::set_secret("").has_value()) << "deleting a missing item succeeds";
    EXPECT_EQ(looked_up("storage-secret"), std::nullopt);

    const std::string typed = "  wJalr/K7MDENG+bPxRfi \xC3\xA9 ";  // kept exactly, blanks included
    ASSERT_TRUE(settings::set_secret(typed).has_value());
    EXPECT_EQ(settings::secret(), typed);
    EXPECT_EQ(looked_up("storage-secret"), typed);

    ASSERT_TRUE(settings::set_secret("second").has_value());
    EXPECT_EQ(looked_up("storage-secret"), "second");

    ASSERT_TRUE(settings::set_secret("").has_value());
    EXPECT_EQ(settings::secret(), std::nullopt);
    EXPECT_EQ(looked_up("storage-secret"), std::nullopt);
  }
  {
    SCOPED_TRACE("items made by another tool");
    stored_by_tool("storage-secret", "from the tool");
    EXPECT_EQ(settings::secret(), "from the tool");
    stored_by_tool("storage-secret", "");
    EXPECT_EQ(settings::secret(), std::nullopt);
    clear();
  }
  {
    SCOPED_TRACE("parked secrets");
    ASSERT_TRUE(settings::set_secret("current").has_value());
    ASSERT_TRUE(settings::set_parked_secret(Provider::S3, "parked for s3").has_value());
    EXPECT_EQ(looked_up("storage-secret-s3"), "parked for s3");
    EXPECT_EQ(looked_up("storage-secret"), "current");
    EXPECT_EQ(settings::parked_secret(Provider::S3), "parked for s3");
    EXPECT_EQ(settings::parked_secret(Provider::R2), std::nullopt);
    EXPECT_EQ(settings::parked_entry(Provider::B2)->account, "storage-secret-b2");
  }
  {
    SCOPED_TRACE("forgetting the secrets of providers no longer remembered");
    for (auto p : settings::PROVIDERS) ASSERT_TRUE(settings::set_parked_secret(p, "kept").has_value());
    // Only B2 is still remembered, so the r2 and s3 items go and b2 stays. The current secret
    // belongs to no parked account and must survive the walk, even with the empty list further
    // down.
    commands::forget_unremembered_secrets(groups_of({Provider::B2}));
    EXPECT_EQ(looked_up("storage-secret-r2"), std::nullopt);
    EXPECT_EQ(looked_up("storage-secret-s3"), std::nullopt);
    EXPECT_EQ(looked_up("storage-secret-b2"), "kept");
    EXPECT_EQ(looked_up("storage-secret"), "current");

    commands::forget_unremembered_secrets({});
    EXPECT_EQ(looked_up("storage-secret-b2"), std::nullopt);
    EXPECT_EQ(looked_up("storage-secret"), "current");
  }
  clear();
}

// ---------------------------------------------------------------- failures of the keyring

TEST(SecretsWalk, AFailedDeleteIsLoggedAndTheWalkGoesOn) {
  auto memory = std::make_shared<settings::MemoryKeyring>();
  settings::use_keyring(memory);
  for (auto p : settings::PROVIDERS) ASSERT_TRUE(settings::set_parked_secret(p, "kept").has_value());
  memory->fail_changes("storage-secret-r2", "the collection is locked (walk test)");

  commands::forget_unremembered_secrets({});
  // The item that could not be removed keeps its value, and nothing else is left, so the failure
  // did not end the walk.
  EXPECT_EQ(memory->items(), (std::map<std::string, std::string>{{"storage-secret-r2", "kept"}}));
  EXPECT_EQ(times_logged("could not remove the kept r2 secret: the collection is locked (walk test)"), 1u);

  // A read that fails looks like no secret at all.
  ASSERT_TRUE(settings::set_secret("current").has_value());
  memory->fail_reads("storage-secret");
  EXPECT_EQ(settings::secret(), std::nullopt);
  settings::use_keyring(nullptr);
}

TEST(SecretsWithoutService, NoBusReadsNoneAndWritesFailAtOnce) {
  // A time-out far beyond the test's own: the answers must come from the failure, not from waiting.
  std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kinbolt-test-bus"},
                                         {"KINBOLT_TEST_KEYRING_TIMEOUT_MS", "600000"}};
  EXPECT_EQ(keyring_probe({"get"}, env), "none\n");
  EXPECT_EQ(keyring_probe({"get-parked", "r2"}, env), "none\n");
  std::string set = keyring_probe({"set", "s3cret"}, env);
  EXPECT_TRUE(set.starts_with("error:Could not connect: ")) << set;
  EXPECT_EQ(set.find("s3cret"), std::string::npos);
  // An empty secret means delete, which needs the keyring too and must not pass for done without
  // one.
  EXPECT_TRUE(keyring_probe({"set", ""}, env).starts_with("error:"));
}

TEST(SecretsWithoutService, BusWithoutProviderReadsNoneAndWritesFailAtOnce) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                         {"KINBOLT_TEST_KEYRING_TIMEOUT_MS", "600000"}};
  EXPECT_EQ(keyring_probe({"get"}, env), "none\n");
  // This bus answers, so the error is its own: the name has no owner and no service file to start
  // one.
  EXPECT_EQ(keyring_probe({"set", "s3cret"}, env),
            "error:The name org.freedesktop.secrets was not provided by any .service files\n");
}

TEST(SecretsWithoutService, AHungProviderIsGivenUpAfterOurTimeOut) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  Background hung({test_support::probe("hung_secret_service").string()}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  // Waiting for this line keeps the probes from running before the program is up, when they would
  // meet a bus without a provider instead.
  ASSERT_EQ(hung.first_line(), "ready");
  std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                         {"KINBOLT_TEST_KEYRING_TIMEOUT_MS", "300"}};
  // A read that times out gives none, as a missing secret does; only storing and deleting report
  // the time-out, with the limit from the environment in the text.
  EXPECT_EQ(keyring_probe({"get"}, env), "none\n");
  EXPECT_EQ(keyring_probe({"set", "s3cret"}, env), "error:the keyring did not answer within 300 milliseconds\n");
  EXPECT_EQ(keyring_probe({"set", ""}, env), "error:the keyring did not answer within 300 milliseconds\n");
}

TEST(SecretsLockedKeyring, ReadsNoneAndReportsWhatItRefuses) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  TempDir home;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  test_support::write_file(home / "newline", "\n");  // the empty password of a new login keyring
  // Home, data and runtime folders all lie in the temporary home, which keeps the daemon away from
  // the keyrings of whoever runs the test.
  std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                         {"HOME", home.path().string()},
                                         {"XDG_DATA_HOME", (home / "data").string()},
                                         {"XDG_RUNTIME_DIR", (home / "run").string()}};
  Background keyring({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                     home / "newline");
  // Connects by address, because the shared session connection would follow this process's own
  // environment and not the private bus. The message bus flag makes GLib send the Hello call that
  // a bus requires before any other.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);
  // The daemon takes its name some time after starting: up to 500 waits of 10 milliseconds, so
  // about 5 seconds plus the time of the calls.
  for (int i = 0; i < 500 && !secrets_owned(connection); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(secrets_owned(connection)) << "the keyring never took its name on the bus";

  ASSERT_EQ(keyring_probe({"set", "before the lock"}, env), "ok\n");
  ASSERT_EQ(keyring_probe({"get"}, env), "value:before the lock\n");
  const char* login[] = {"/org/freedesktop/secrets/collection/login"};
  GError* error = nullptr;
  GVariant* locked = g_dbus_connection_call_sync(
      connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
      g_variant_new("(@ao)", g_variant_new_objv(login, 1)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(locked, nullptr) << error->message;
  g_variant_unref(locked);
  g_object_unref(connection);

  // The lock leaves the item in place, but a locked item reads as none; the reason shows only when
  // storing or deleting.
  EXPECT_EQ(keyring_probe({"get"}, env), "none\n");
  EXPECT_EQ(keyring_probe({"set", "after the lock"}, env), "error:Cannot create an item in a locked collection\n");
  EXPECT_EQ(keyring_probe({"set", ""}, env), "error:Cannot delete a locked item\n");
}

}  // namespace
