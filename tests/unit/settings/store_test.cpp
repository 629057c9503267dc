/*
 * Checks how the settings file is loaded, changed and saved when it is missing, broken, oversized,
 * unreadable or changed by several threads. The fixture points HOME and XDG_CONFIG_HOME at a
 * temporary folder; a test plants bytes there with put, runs load, modify or save, and compares
 * settings.json and its .tmp, .bak and .unreadable companions with the expected text. The log is
 * shared, so tests count lines that name their own path. Two tests need a second process, one to
 * run without the rights of root and one to be killed in the middle of a save. The last group
 * covers taking over the file of a sandboxed build.
 */
#include "settings/store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "diag/diag.hpp"
#include "test_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using settings::Outcome;
using settings::Settings;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Every test gets its own home and configuration folder, so paths (and log lines) are its own.
class SettingsStore : public ::testing::Test {
 public:
  void SetUp() override {
    saved_home_ = std::getenv("HOME");
    saved_config_ = std::getenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    ::unsetenv("FLATPAK_ID");
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
  }

  fs::path folder() const { return home_.path() / ".config" / "com.tamsworthy.kinbolt"; }
  fs::path file() const { return folder() / "settings.json"; }
  // The extension is added to the whole name: .bak gives settings.json.bak, not settings.bak.
  fs::path companion(const char* extension) const { return folder() / (std::string("settings.json") + extension); }

  // Writes behind the store's back, with no lock, backup or check, so any bytes can be planted.
  void put(const std::string& bytes) {
    fs::create_directories(folder());
    write_file(file(), bytes);
  }

  static std::string text_of(const Settings& s) { return settings::write_file_text(s).value(); }

  static std::size_t times_logged(const std::string& text) {
    auto log = diag::log_path();
    if (!log) return 0;
    std::string all = read_file(*log);
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  // settings::save asks for a SaveLock, held here for the whole call. The result is true when the
  // file was written, false when it already held this text, and otherwise the error.
  static std::expected<bool, std::string> save(const Settings& s, settings::OverUnreadable over) {
    settings::SaveLock held;
    return settings::save(held, s, over);
  }

  TempDir home_;

 private:
  std::string saved_home_;
  std::string saved_config_;
};

// One change from the defaults, where play_sound is true, so a load that fell back to defaults can
// be told from one that read the file.
Settings sound_off() {
  Settings s;
  s.general.play_sound = false;
  return s;
}

TEST_F(SettingsStore, FirstLoadMakesTheFolderAndGivesDefaultsQuietly) {
  EXPECT_EQ(settings::load(), Settings{});
  EXPECT_TRUE(fs::is_directory(folder()));
  // Loading makes the folder only; a missing file is not an unreadable one, so nothing is logged
  // or reported.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(settings::unreadable_file(), std::nullopt);
  EXPECT_EQ(times_logged(file().string()), 0u);
}

TEST_F(SettingsStore, EmptyObjectLoadsAsDefaultsAndTheNextSaveWritesTheWholeDocument) {
  put("{}");
  EXPECT_EQ(settings::load(), Settings{});
  // The settings are not changed, but their full text differs from the {} on disk, so this writes
  // and keeps {} as the backup.
  auto written = settings::modify([](Settings&) -> std::expected<Outcome, std::string> { return Outcome::Write; });
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_TRUE(*written);
  EXPECT_EQ(read_file(file()), text_of(Settings{}));
  EXPECT_EQ(read_file(companion(".bak")), "{}");
  EXPECT_FALSE(fs::exists(companion(".unreadable")));
}

TEST_F(SettingsStore, LeadingByteOrderMarksAreSkipped) {
  // Each EF BB BF is one byte order mark; there are two, so skipping just the first would not do.
  put("\xEF\xBB\xBF\xEF\xBB\xBF" + text_of(sound_off()));
  EXPECT_EQ(settings::load(), sound_off());
  EXPECT_EQ(settings::unreadable_file(), std::nullopt);
}

TEST_F(SettingsStore, BrokenTextGivesDefaultsAndIsLoggedOncePerMessage) {
  put("{\"general\": ");
  // The planted text is 12 bytes long, which gives the column in the message: it ends where a
  // value should begin.
  const std::string first = "settings at " + file().string() +
                            " are unreadable (EOF while parsing a value at line 1 column 12); using defaults. "
                            "A backup may exist at .json.bak";
  EXPECT_EQ(settings::load(), Settings{});
  EXPECT_EQ(settings::load(), Settings{});
  EXPECT_EQ(times_logged(first), 1u);
  EXPECT_EQ(settings::unreadable_file(), file());

  put("{\"general\": 5}");
  EXPECT_EQ(settings::load(), Settings{});
  EXPECT_EQ(times_logged("settings at " + file().string() + " are unreadable (invalid type: integer `5`"), 1u);

  // Mended and then broken the same way again: that message was already written in this run.
  put(text_of(sound_off()));
  EXPECT_EQ(settings::load(), sound_off());
  put("{\"general\": 5}");
  EXPECT_EQ(settings::load(), Settings{});
  EXPECT_EQ(times_logged("settings at " + file().string() + " are unreadable (invalid type: integer `5`"), 1u);
}

TEST_F(SettingsStore, BytesThatAreNotUtf8AreKeptAsUnreadableWhenReplaced) {
  // The byte FF cannot occur in UTF-8. Such a file loads as defaults without a log line and
  // unreadable_file does not name it, yet a save that may replace it still keeps its bytes as
  // .unreadable.
  const std::string bytes = "{\"general\": {\"save_folder\": \"\xFF\"}}";
  put(bytes);
  EXPECT_EQ(settings::load(), Settings{});
  EXPECT_EQ(settings::unreadable_file(), std::nullopt);
  EXPECT_EQ(times_logged(file().string()), 0u);

  auto written = save(sound_off(), settings::OverUnreadable::Replace);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_file(companion(".unreadable")), bytes);
  EXPECT_FALSE(fs::exists(companion(".bak")));
  EXPECT_EQ(settings::load(), sound_off());
}

// Rewriting a file in place changes its modification time, and renaming another over it changes
// the inode, so the two together show either kind of write.
struct Stamp {
  timespec modified;
  ino_t inode;
  bool operator==(const Stamp& o) const {
    return modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec && inode == o.inode;
  }
};

Stamp stamp_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return Stamp{st.st_mtim, st.st_ino};
}

TEST_F(SettingsStore, SavingWhatTheFileHoldsTouchesNoFile) {
  ASSERT_EQ(save(sound_off(), settings::OverUnreadable::Refuse), true);
  Stamp before = stamp_of(file());
  // Making, renaming or removing an entry changes the folder's own time, so this also catches a
  // temporary file that was made and removed again.
  auto folder_before = stamp_of(folder());

  EXPECT_EQ(save(settings::load(), settings::OverUnreadable::Refuse), false);
  // Outcome::Write only allows the write; when the text equals the file's, modify skips it and
  // returns false.
  auto kept = settings::modify([](Settings&) -> std::expected<Outcome, std::string> { return Outcome::Write; });
  EXPECT_EQ(kept, false);

  EXPECT_EQ(stamp_of(file()), before);
  EXPECT_EQ(stamp_of(folder()), folder_before);
  EXPECT_FALSE(fs::exists(companion(".tmp")));
  EXPECT_FALSE(fs::exists(companion(".bak")));
}

TEST_F(SettingsStore, ReplacingAnUnreadableFileKeepsItAndLeavesTheBackupAlone) {
  Settings a;
  a.image.jpeg_quality = 10;
  put(text_of(a));
  ASSERT_EQ(save(sound_off(), settings::OverUnreadable::Replace), true);
  EXPECT_EQ(read_file(companion(".bak")), text_of(a));

  put("{ not json");
  Settings c;
  c.hotkeys.capture_text = "Alt+T";
  ASSERT_EQ(save(c, settings::OverUnreadable::Replace), true);
  EXPECT_EQ(read_file(companion(".unreadable")), "{ not json");
  // The backup still holds the first settings: putting the broken text there would have destroyed
  // the only readable copy.
  EXPECT_EQ(read_file(companion(".bak")), text_of(a));
  EXPECT_EQ(read_file(file()), text_of(c));
}

TEST_F(SettingsStore, TheGuardedEntryNeverWritesOverAnUnreadableFile) {
  // This is valid JSON, but 256 is not a value the settings accept here, so the file counts as
  // unreadable.
  const std::string broken = "{\"image\": {\"jpeg_quality\": 256}}";
  put(broken);
  const std::string refusal = "settings at " + file().string() + " are unreadable, so they were left as they are";

  // The change function must not even run, since it would be given settings that did not come from
  // the file.
  bool called = false;
  auto changed = settings::modify([&](Settings& s) -> std::expected<Outcome, std::string> {
    called = true;
    s.image.note_ink("#123456");
    return Outcome::Write;
  });
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), refusal);
  EXPECT_FALSE(called);

  auto direct = save(sound_off(), settings::OverUnreadable::Refuse);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error(), refusal);

  // The same holds for a file that is not UTF-8, which the store cannot read either.
  put("\xFE\xFF");
  EXPECT_FALSE(save(sound_off(), settings::OverUnreadable::Refuse).has_value());
  EXPECT_EQ(read_file(file()), "\xFE\xFF");

  put(broken);
  EXPECT_FALSE(
      settings::modify([](Settings&) -> std::expected<Outcome, std::string> { return Outcome::Write; }).has_value());
  EXPECT_EQ(read_file(file()), broken);
  EXPECT_FALSE(fs::exists(companion(".unreadable")));
  EXPECT_FALSE(fs::exists(companion(".tmp")));
}

TEST_F(SettingsStore, ChangesFromManyThreadsAreNeverLost) {
  // Each modify has to read, change and write as one step. If two threads read 5 at the same time,
  // both would write 6 and one change would be lost; with none lost the count ends at 3 times 8,
  // which is 24.
  constexpr int THREADS = 3, EACH = 8;
  Settings start;
  start.general.capture_delay_seconds = 0;
  ASSERT_TRUE(save(start, settings::OverUnreadable::Refuse).has_value());
  std::vector<std::thread> workers;
  for (int t = 0; t < THREADS; ++t) {
    workers.emplace_back([] {
      for (int i = 0; i < EACH; ++i) {
        auto done = settings::modify([](Settings& s) -> std::expected<Outcome, std::string> {
          ++s.general.capture_delay_seconds;
          return Outcome::Write;
        });
        EXPECT_TRUE(done.has_value());
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(settings::load().general.capture_delay_seconds, static_cast<std::uint32_t>(THREADS * EACH));
}

TEST_F(SettingsStore, ARefusedChangeWritesNothing) {
  put(text_of(sound_off()));
  auto refused = settings::modify([](Settings& s) -> std::expected<Outcome, std::string> {
    s.general.play_sound = true;
    return std::unexpected(std::string("the folder has moved"));
  });
  EXPECT_EQ(refused, std::unexpected(std::string("the folder has moved")));
  EXPECT_EQ(read_file(file()), text_of(sound_off()));

  // A document that could never be read back is not written either.
  auto unwritable = settings::modify([](Settings& s) -> std::expected<Outcome, std::string> {
    // C3 opens a two-byte UTF-8 sequence and nothing follows, so the text is not valid.
    s.general.microphone_device = "\xC3";
    return Outcome::Write;
  });
  EXPECT_EQ(unwritable, std::unexpected(std::string("a text of the settings is not valid UTF-8")));
  EXPECT_EQ(read_file(file()), text_of(sound_off()));
  EXPECT_FALSE(fs::exists(companion(".tmp")));
}

TEST_F(SettingsStore, AFailedSaveReturnsTheSystemErrorAndLeavesTheFile) {
  put(text_of(sound_off()));
  fs::create_directories(companion(".tmp"));  // the temporary file cannot be created
  auto failed = save(Settings{}, settings::OverUnreadable::Refuse);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Is a directory");
  EXPECT_EQ(read_file(file()), text_of(sound_off()));
}

// A file the store cannot read at all (mode 000) is never replaced, even by the settings
// window's save: its copy cannot be kept, so the save is refused with the copy's error. The
// save runs as an unprivileged user, for whom mode 000 means what it says.
TEST_F(SettingsStore, AFileThatCannotBeReadIsNeverReplaced) {
  const std::string bytes = "{\"general\": {\"play_sound\": false}}";
  put(bytes);
  ::chmod(file().c_str(), 0);
  // Opens the folders from the settings up to the home to everybody, so that only the mode of the
  // file itself can stop the save.
  for (fs::path p = folder(); p != home_.path().parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0777);
  // The folders above the home only need to let the other user through.
  for (fs::path p = home_.path().parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) ::chmod(p.c_str(), (st.st_mode & 07777) | 0111);
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    // The group has to change first, because after setuid the process no longer has the right to
    // change it. Exit code 3 makes the status check in the parent fail.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    // The child sends its result through the pipe and leaves with _exit, so it does not go on to
    // run the rest of the test program; a failed EXPECT in here would not reach the parent.
    auto saved = save(sound_off(), settings::OverUnreadable::Replace);
    std::string told = saved ? "saved" : saved.error();
    (void)!::write(out[1], told.data(), told.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string told;
  char buf[512];
  // Ends at end of file, which comes only because the parent closed its own write end first.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) told.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(told, "could not copy " + file().string() + " to " + companion(".unreadable").string() +
                      ": Permission denied; the settings were not saved, so the file is left as it is");
  ::chmod(file().c_str(), 0644);
  EXPECT_EQ(read_file(file()), bytes);
  EXPECT_FALSE(fs::exists(companion(".tmp")));
}

// Links planted at the names the store writes are replaced, never written through.
TEST_F(SettingsStore, LinksAtTheTemporaryAndCompanionNamesAreNotFollowed) {
  const fs::path target = home_.path() / "target";
  write_file(target, "keep");
  put("{ not json");
  // Opening either name for writing in the usual way would follow the link and overwrite target.
  fs::create_symlink(target, companion(".tmp"));
  fs::create_symlink(target, companion(".unreadable"));
  ASSERT_EQ(save(sound_off(), settings::OverUnreadable::Replace), true);
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(read_file(file()), text_of(sound_off()));
  EXPECT_FALSE(fs::is_symlink(companion(".unreadable")));
  EXPECT_EQ(read_file(companion(".unreadable")), "{ not json");
  EXPECT_FALSE(fs::exists(fs::symlink_status(companion(".tmp"))));
}

TEST_F(SettingsStore, AnOversizedFileIsNotReadAndIsKeptWhenReplaced) {
  // Valid JSON padded with blanks to 15 bytes over MAX_SETTINGS_BYTES, so only its size can make
  // it unreadable.
  const std::string big = "{\"general\": {}" + std::string(settings::MAX_SETTINGS_BYTES, ' ') + "}";
  put(big);
  EXPECT_EQ(settings::load(), Settings{});
  EXPECT_EQ(times_logged("settings at " + file().string() + " are unreadable (the file is larger than 1 MB)"), 1u);
  EXPECT_EQ(settings::unreadable_file(), file());
  EXPECT_FALSE(save(sound_off(), settings::OverUnreadable::Refuse).has_value());
  ASSERT_EQ(save(sound_off(), settings::OverUnreadable::Replace), true);
  EXPECT_EQ(read_file(companion(".unreadable")), big);
  EXPECT_EQ(settings::load(), sound_off());
}

// Starts a program with extra environment and does not wait for it.
pid_t start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    if (!extra.contains(kv.substr(0, kv.find('=')))) env_strings.push_back(kv);
  }
  for (const auto& [k, v] : extra) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawn wants writable char pointers, so they point into a copy of argv. The caller has to
  // wait for the returned id; -1 means that nothing was started.
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

TEST_F(SettingsStore, KilledInTheMiddleOfASaveTheOldFileStaysWhole) {
  Settings old;
  old.image.filename_template = "before the crash";
  put(text_of(old));
  fs::path marker = home_.path() / "held";
  // The last variable makes the probe stop once the temporary file is written and create the
  // marker file to say so.
  pid_t pid = start({test_support::probe("settings_probe").string(), "sound-off"},
                    {{"XDG_CONFIG_HOME", (home_.path() / ".config").string()},
                     {"KINBOLT_TEST_SETTINGS_HOLD_AFTER_TEMP", marker.string()}});
  ASSERT_GT(pid, 0);
  // The deadline keeps a probe that never gets there from hanging the test; the marker is checked
  // only after the kill and the wait, so no child is left behind.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists(marker)) << "the probe never reached the temporary write";
  ASSERT_TRUE(WIFSIGNALED(status));

  Settings changed = old;
  changed.general.play_sound = false;
  EXPECT_EQ(read_file(file()), text_of(old));
  // The temporary file was already complete, yet loading ignores it: the new text counts only once
  // it is in settings.json.
  EXPECT_EQ(read_file(companion(".tmp")), text_of(changed));
  EXPECT_EQ(settings::load(), old);

  // The next save rewrites the left-over temporary file and goes through.
  auto again = test_support::run_program({test_support::probe("settings_probe").string(), "sound-off"},
                                         {{"XDG_CONFIG_HOME", (home_.path() / ".config").string()}});
  EXPECT_EQ(again.out, "written\n");
  EXPECT_EQ(settings::load(), changed);
  EXPECT_FALSE(fs::exists(companion(".tmp")));
  EXPECT_EQ(read_file(companion(".bak")), text_of(old));
}

class SettingsAdoption : public SettingsStore {
 public:
  fs::path sandboxed_file() const { return settings::sandboxed_settings_path(home_.path()); }
  void put_sandboxed(const std::string& bytes) {
    fs::create_directories(sandboxed_file().parent_path());
    write_file(sandboxed_file(), bytes);
  }
  // The message of a copy and that of a failed look both contain this path, so the count catches
  // either.
  std::size_t adoption_lines() const { return times_logged(sandboxed_file().string()); }
};

TEST_F(SettingsAdoption, CopiesTheSandboxedBuildsFileWhenThereIsNone) {
  EXPECT_EQ(sandboxed_file(),
            home_.path() / ".var/app/com.tamsworthy.kinbolt/config/com.tamsworthy.kinbolt/settings.json");
  put_sandboxed(text_of(sound_off()));
  settings::adopt_sandboxed_settings();
  EXPECT_EQ(settings::load(), sound_off());
  EXPECT_TRUE(fs::exists(sandboxed_file()));
  EXPECT_EQ(times_logged("brought over settings from the sandboxed build (" + sandboxed_file().string() + ")"), 1u);

  // Later starts find a file of their own.
  put_sandboxed("{}");
  // The {} just planted would load as defaults, so getting sound_off again shows that the build's
  // own file was kept.
  settings::adopt_sandboxed_settings();
  EXPECT_EQ(settings::load(), sound_off());
}

TEST_F(SettingsAdoption, FollowsALinkToARegularFile) {
  fs::path real = home_.path() / "elsewhere.json";
  write_file(real, text_of(sound_off()));
  fs::create_directories(sandboxed_file().parent_path());
  fs::create_symlink(real, sandboxed_file());
  settings::adopt_sandboxed_settings();
  EXPECT_EQ(settings::load(), sound_off());
  // The bytes are copied and not the link, so the new file stands apart from elsewhere.json.
  EXPECT_FALSE(fs::is_symlink(file()));
}

TEST_F(SettingsAdoption, APathThatCannotBeLookedIntoIsLogged) {
  // A regular file in place of a folder makes the lookup fail with an error, which is logged,
  // unlike a plain missing file.
  write_file(home_.path() / ".var", "a file where a folder should be");
  settings::adopt_sandboxed_settings();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(times_logged("could not look for the sandboxed build's settings at " + sandboxed_file().string() +
                         ": Not a directory"),
            1u);
}

TEST_F(SettingsAdoption, DoesNothingWhenThereIsNothingToTake) {
  // Each case sets up one reason to take nothing over. The build's own file in the last one cannot
  // be read as settings, yet even that is not replaced.
  struct Case {
    const char* name;
    std::function<void(SettingsAdoption&)> arrange;
  } cases[] = {
      {"no sandboxed file", [](SettingsAdoption&) {}},
      {"the sandboxed path is a folder", [](SettingsAdoption& t) { fs::create_directories(t.sandboxed_file()); }},
      {"this process is sandboxed itself",
       [](SettingsAdoption& t) {
         t.put_sandboxed(text_of(sound_off()));
         ::setenv("FLATPAK_ID", "com.tamsworthy.kinbolt", 1);
       }},
      {"this build has its own file",
       [](SettingsAdoption& t) {
         t.put_sandboxed(text_of(sound_off()));
         t.put("{\"image\": 1}");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp ran once for the whole test, so each case has to clear what the one before it left.
    fs::remove_all(home_.path() / ".var");
    fs::remove_all(home_.path() / ".config");
    ::unsetenv("FLATPAK_ID");
    c.arrange(*this);
    std::string before = fs::exists(file()) ? read_file(file()) : "";
    settings::adopt_sandboxed_settings();
    EXPECT_EQ(fs::exists(file()) ? read_file(file()) : "", before);
    // The log keeps growing over the cases, so the count must still be 0 after each one.
    EXPECT_EQ(adoption_lines(), 0u);
  }
  ::unsetenv("FLATPAK_ID");
}

}  // namespace
