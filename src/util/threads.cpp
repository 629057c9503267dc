/*
 * Starts threads that carry a name and keeps an exception in a thread's body from ending the
 * process. Both ways of starting a thread name it first and then run the body through guarded, so
 * the name is already set when something is logged. The name is held per thread twice, as a string
 * for ordinary code and as a plain array for the signal handler.
 */
#include "util/threads.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>

#include "diag/diag.hpp"

namespace threads {
namespace {
thread_local std::optional<std::string> t_name;
// Fixed storage, so reading it needs no allocation and no lock, neither of which a signal handler
// may count on.
thread_local char t_signal_name[64] = {0};
}  // namespace

void set_current_name(std::string_view name) {
  t_name = std::string(name);
  std::size_t n = std::min(name.size(), sizeof t_signal_name - 1);
  std::memcpy(t_signal_name, name.data(), n);
  t_signal_name[n] = '\0';
  // Linux refuses a longer name outright instead of shortening it, so it is cut here.
  std::string sys(name.substr(0, 15));
  pthread_setname_np(pthread_self(), sys.c_str());
}

void name_main_thread() {
  t_name = std::string("main");
  // Five bytes: the four letters and the closing NUL.
  std::memcpy(t_signal_name, "main", 5);
}

std::optional<std::string> current_name() { return t_name; }

const char* current_name_for_signal() { return t_signal_name; }

bool guarded(const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const diag::Panicked&) {
    return false;  // already written by the panic hook
  } catch (const std::exception& e) {
    diag::write_panic(std::string("uncaught exception: ") + e.what(), std::nullopt);
    return false;
  } catch (...) {
    diag::write_panic(std::nullopt, std::nullopt);
    return false;
  }
}

std::thread spawn(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_current_name(name);
    guarded(body);
  });
}

void spawn_detached(std::string name, std::function<void()> body) {
  spawn(std::move(name), std::move(body)).detach();
}

namespace {
struct StackJob {
  std::string name;
  std::function<void()> body;
  bool ok = false;
};

void* stack_job_main(void* arg) {
  auto* job = static_cast<StackJob*>(arg);
  set_current_name(job->name);
  job->ok = guarded(job->body);
  return nullptr;
}
}  // namespace

std::expected<bool, std::string> run_with_stack(std::size_t stack_bytes, std::string name,
                                                std::function<void()> body) {
  // The new thread works on this local through a pointer; it stays valid because the join below
  // comes before the return.
  StackJob job{std::move(name), std::move(body)};
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(std::strerror(e));
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (e == 0) e = pthread_create(&thread, &attr, stack_job_main, &job);
  pthread_attr_destroy(&attr);
  if (e != 0) return std::unexpected(std::strerror(e));
  pthread_join(thread, nullptr);
  return job.ok;
}

}  // namespace threads
