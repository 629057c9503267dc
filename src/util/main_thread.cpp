#include "util/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

#include "util/threads.hpp"

namespace main_thread {
namespace {
std::atomic<std::thread::id> g_main_id{};
std::atomic<bool> g_accepting{true};

struct Job {
  std::function<void()> fn;
};

gboolean run_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  // A panic in a job ends that job only; the hook has logged it.
  threads::guarded(job->fn);
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<Job*>(data); }
}  // namespace

void mark_current() { g_main_id = std::this_thread::get_id(); }

bool is_current() { return g_main_id.load() == std::this_thread::get_id(); }

bool accepting() { return g_accepting.load(); }

void set_accepting(bool accepting) { g_accepting = accepting; }

bool post(std::function<void()> fn) {
  if (!g_accepting.load()) return false;
  // A job dropped without running (the context went away) destroys its promise, which
  // wakes a waiting `call` with a broken-promise error.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_job, new Job{std::move(fn)}, drop_job);
  return true;
}

}  // namespace main_thread
