// What a long job on a saved recording shares with its progress ticker and with whoever
// cancels it, and how such a job fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace record::clip {

struct Work {
  std::atomic<std::uint32_t> progress{0};  // per mille; only ever raised
  std::atomic<bool> cancel{false};         // set to ask the job to stop; never cleared

  // Raises progress to `per_mille` unless it is already higher.
  void raise(std::uint32_t per_mille) {
    auto old = progress.load();
    while (old < per_mille && !progress.compare_exchange_weak(old, per_mille)) {
    }
  }
  bool cancelled() const { return cancel.load(); }
};

struct Cancelled {};
struct Failed {
  std::string message;
};

// `Cancelled`, or `Failed` with a message; a text converts into `Failed`.
struct WorkError {
  std::variant<Cancelled, Failed> why;
  WorkError(Cancelled c) : why(c) {}                       // NOLINT: converts on purpose
  WorkError(std::string m) : why(Failed{std::move(m)}) {}  // NOLINT
  WorkError(const char* m) : why(Failed{m}) {}             // NOLINT
  bool is_cancelled() const { return std::holds_alternative<Cancelled>(why); }
  const std::string& message() const { return std::get<Failed>(why).message; }
};

}  // namespace record::clip
