#include "util/main_thread.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "util/threads.hpp"

namespace main_thread {
namespace {
std::atomic<std::thread::id> g_main_id{};
std::atomic<bool> g_accepting{true};

// Posted jobs wait here in order; each post also queues one idle source on the loop, which
// runs the oldest waiting job. The exit drops what is left.
std::mutex g_jobs_mutex;
std::deque<std::function<void()>>& jobs() {
  static auto* queue = new std::deque<std::function<void()>>();  // never destroyed: threads post during exit
  return *queue;
}

std::function<void()> take_job() {
  std::lock_guard lock(g_jobs_mutex);
  if (jobs().empty()) return {};
  auto fn = std::move(jobs().front());
  jobs().pop_front();
  return fn;
}

gboolean run_job(gpointer) {
  // A panic in a job ends that job only; the hook has logged it.
  if (auto fn = take_job()) threads::guarded(fn);
  return G_SOURCE_REMOVE;
}

// Timers waiting for their time, by id: a timer runs only while it is still here, so a cancel
// that takes it out first wins even when its time has come on the loop meanwhile.
std::mutex g_timers_mutex;
std::uint64_t g_next_timer = 1;
std::map<std::uint64_t, std::pair<GSource*, std::function<void()>>>& timers() {
  static auto* waiting = new std::map<std::uint64_t, std::pair<GSource*, std::function<void()>>>();
  return *waiting;
}

gboolean run_timer(gpointer data) {
  std::function<void()> fn;
  {
    std::lock_guard lock(g_timers_mutex);
    auto it = timers().find(reinterpret_cast<std::uintptr_t>(data));
    if (it == timers().end()) return G_SOURCE_REMOVE;
    fn = std::move(it->second.second);
    g_source_unref(it->second.first);
    timers().erase(it);
  }
  threads::guarded(fn);
  return G_SOURCE_REMOVE;
}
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
  {
    std::lock_guard lock(g_jobs_mutex);
    jobs().push_back(std::move(fn));
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_job, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return true;
}

Timer post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  if (!g_accepting.load()) return {};
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, delay.count())));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  Timer timer;
  {
    std::lock_guard lock(g_timers_mutex);
    timer.id = g_next_timer++;
    timers().emplace(timer.id, std::make_pair(source, std::move(fn)));
  }
  g_source_set_callback(source, run_timer, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(timer.id)), nullptr);
  g_source_attach(source, g_main_context_default());
  return timer;
}

bool cancel(Timer timer) {
  std::function<void()> dropped;
  GSource* source = nullptr;
  {
    std::lock_guard lock(g_timers_mutex);
    auto it = timers().find(timer.id);
    if (it == timers().end()) return false;
    source = it->second.first;
    dropped = std::move(it->second.second);
    timers().erase(it);
  }
  g_source_destroy(source);
  g_source_unref(source);
  return true;
}

void drop_posted() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(g_jobs_mutex);
    dropped.swap(jobs());
  }
  std::map<std::uint64_t, std::pair<GSource*, std::function<void()>>> timed;
  {
    std::lock_guard lock(g_timers_mutex);
    timed.swap(timers());
  }
  for (auto& [id, waiting] : timed) {
    g_source_destroy(waiting.first);
    g_source_unref(waiting.first);
  }
}

}  // namespace main_thread
