// Panics on request, for the panic-hook tests:
//   panic_probe named      a named thread panics with a message, the process goes on (exit 0)
//   panic_probe deep       the same from 60 frames down
//   panic_probe unnamed    an unnamed thread throws a non-text value (the process aborts)
//   panic_probe segv       the named thread dereferences null (fatal signal, crash report)
//   panic_probe reveal     prints what showing the log would show, or its error
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "diag/diag.hpp"
#include "util/threads.hpp"

namespace {
[[gnu::noinline]] int deep(int n) {
  if (n == 0) {
    diag::panic("deep boom");
  }
  int below = n > 0 ? deep(n - 1) : 0;
  return below + 1;
}
}  // namespace

int main(int argc, char** argv) {
  diag::watch_for_panics();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "named") {
    threads::spawn("worker", [] { diag::panic("boom: the invariant broke"); }).join();
    diag::log("probe survived");
    return 0;
  }
  if (mode == "deep") {
    threads::spawn("worker", [] { (void)deep(60); }).join();
    return 0;
  }
  if (mode == "unnamed") {
    std::thread([] { throw 42; }).join();
    return 0;
  }
  if (mode == "segv") {
    threads::spawn("worker", [] {
      volatile int* p = nullptr;
      *p = 1;
    }).join();
    return 0;
  }
  if (mode == "reveal") {
    auto shown = diag::reveal_log([](const std::filesystem::path& p) -> std::expected<void, std::string> {
      std::printf("reveal %s\n", p.c_str());
      return {};
    });
    if (!shown) std::printf("error: %s\n", shown.error().c_str());
    return 0;
  }
  return 2;
}
