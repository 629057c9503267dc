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
  // Always queued on the default context, never run in place: g_main_context_invoke would
  // run the job on the calling thread whenever that thread can acquire the context (before
  // the loop runs, for example). A job dropped without running destroys its promise, which
  // wakes a waiting `call` with a broken-promise error.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_job, new Job{std::move(fn)}, drop_job);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return true;
}

}  // namespace main_thread
