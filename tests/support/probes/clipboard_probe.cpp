// Owns the X clipboard through GTK for the clipboard tests:
//   clipboard_probe OUT.png   two picture copies at once from two workers, then, from a worker
//                             (never from the owner's own loop), `xclip` reads image/png into
//                             OUT.png; prints "generation N" and exits with xclip's status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <thread>

#include "../../unit/capture/png_support.hpp"
#include "capture/output.hpp"
#include "platform/gtk/clipboard.hpp"
#include "util/main_thread.hpp"
#include "util/threads.hpp"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
  main_thread::mark_current();
  output::set_clipboard_writer(platform::gtk::clipboard_writer());
  int status = 1;
  const std::string out = argv[1];
  auto worker = threads::spawn("probe-copier", [&] {
    const auto frame = capture_test::pattern(64, 48, 2.0);
    auto copy = [&] {
      if (auto done = output::to_clipboard(frame); !done) std::fprintf(stderr, "copy failed: %s\n", done.error().c_str());
    };
    std::thread a(copy), b(copy);
    a.join();
    b.join();
    std::printf("generation %llu\n", static_cast<unsigned long long>(output::clipboard_generation()));
    std::fflush(stdout);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* args[] = {"xclip", "-selection", "clipboard", "-t", "image/png", "-o", nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char**>(args), environ) == 0) {
      int ws = 0;
      waitpid(pid, &ws, 0);
      status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    main_thread::post([] { gtk_main_quit(); });
  });
  gtk_main();
  worker.join();
  return status;
}
