/*
 * Lets a test drive the windows from outside the process, in builds with KINBOLT_TESTING only. A
 * detached thread accepts connections and gives each one a thread of its own, which cuts the
 * incoming bytes into lines. Each JSON object is posted to the main thread, where `handle` acts on
 * it, while the connection thread blocks on a future until the answer comes. Script evaluation and
 * page loads finish in later main loop callbacks, so the answer travels as a `done` callback
 * passed from step to step.
 */
#ifdef KINBOLT_TESTING
#include "webshell/test_control.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>

#include "diag/diag.hpp"
#include "util/main_thread.hpp"
#include "util/threads.hpp"
#include "util/unique_fd.hpp"
#include "webshell/native.hpp"
#include "webshell/view_internal.hpp"
#include "webshell/windows.hpp"

// After ours: the X headers define names ours use.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace webshell::test_control {
namespace {
nlohmann::json failed(const std::string& text) { return {{"err", text}}; }

// Takes ownership of the callback allocated by the caller, so each evaluation must pass a fresh
// one. A script that throws ends in the null branch and answers "err".
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(nlohmann::json)>> done(static_cast<std::function<void(nlohmann::json)>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::string text = error ? error->message : "the script failed";
    g_clear_error(&error);
    (*done)(failed(text));
    return;
  }
  nlohmann::json out = nullptr;
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) {
      // Parsed without exceptions, as this runs as a callback from C code; text that does not
      // parse becomes null.
      out = nlohmann::json::parse(text, nullptr, false);
      if (out.is_discarded()) out = nullptr;
      g_free(text);
    }
  }
  g_object_unref(value);
  (*done)({{"ok", out}});
}

// WebKit can report a load finished a moment before the page's document is complete (its deferred
// and module scripts not yet run): an opened page counts as loaded once the page says complete.
void when_complete(const std::string& label, std::function<void(bool ok)> finished, int tries = 500) {
  internal::View* view = internal::find(label);
  if (view == nullptr) return finished(false);
  // An evaluation that failed has no "ok", compares unequal and is tried again like a page still
  // loading. With 500 tries 10 ms apart, the waits add up to about 5 seconds before it gives up.
  // The label is kept rather than the view, because the window may be destroyed between two tries;
  // the next lookup then ends the wait with false.
  auto check = [label, finished, tries](nlohmann::json answer) {
    if (answer.value("ok", nlohmann::json()) == "complete") return finished(true);
    if (tries <= 0) return finished(false);
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> again(static_cast<std::function<void()>*>(data));
          (*again)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>([label, finished, tries] { when_complete(label, finished, tries - 1); }));
  };
  webkit_web_view_call_async_javascript_function(view->web, "return document.readyState", -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_evaluated,
                                                 new std::function<void(nlohmann::json)>(check));
}

void serve_connection(UniqueFd fd) {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    // The buffer outlives a read, since a read may end anywhere. If one brings a whole request and
    // half of the next, the first is answered and the half stays until its newline arrives. An
    // unfinished line is dropped when the peer closes.
    auto nl = buffer.find('\n');
    if (nl == std::string::npos) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    auto request = nlohmann::json::parse(line, nullptr, false);
    nlohmann::json answer;
    if (request.is_discarded() || !request.is_object()) {
      answer = failed("the request is not a JSON object");
    } else {
      // Shared, because the posted task and the `done` callback inside it both have to reach the
      // promise, possibly after the task itself has returned. `done` must be called once only: a
      // second set_value throws.
      auto promise = std::make_shared<std::promise<nlohmann::json>>();
      auto future = promise->get_future();
      bool posted = main_thread::post(
          [request, promise] { handle(request, [promise](nlohmann::json a) { promise->set_value(std::move(a)); }); });
      // When the post was refused nothing will ever fulfil the promise, so the future is not
      // waited for.
      answer = posted ? future.get() : failed("the main loop has ended");
      if (request.contains("id")) answer["id"] = request["id"];
    }
    // Compact output escapes newlines inside strings, so an answer stays on one line. Invalid
    // UTF-8, in a window title for instance, is replaced instead of throwing.
    std::string out = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
      ssize_t n = ::write(fd.get(), out.data() + sent, out.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
}

// The window's X window, 0 before it has one (or off X11): it tells one window from another
// made later under the same label.
unsigned long native_id(std::string_view label) {
#ifdef GDK_WINDOWING_X11
  GtkWindow* window = native::window(label);
  GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  // A build with X11 support can still run on another display backend, so the window's type is
  // checked at run time.
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_window_get_xid(gdk);
#else
  (void)label;
#endif
  return 0;
}
}  // namespace

void handle(const nlohmann::json& request, std::function<void(nlohmann::json)> done) {
  std::string op = request.value("op", std::string());
  std::string label = request.value("label", std::string());
  if (op == "windows") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& l : windows::labels()) {
      auto g = windows::geometry(l);
      list.push_back({{"label", l},
                      {"x", g->x},
                      {"y", g->y},
                      {"width", g->width},
                      {"height", g->height},
                      {"visible", windows::is_visible(l).value_or(false)},
                      {"title", windows::title(l).value_or("")},
                      {"url", windows::url(l).value_or("")},
                      {"native", native_id(l)}});
    }
    done({{"ok", list}});
  } else if (op == "open") {
    windows::Options options;
    options.width = request.value("width", 640);
    options.height = request.value("height", 480);
    // A lone x or y is ignored, and the window's place is then left to the window system.
    if (request.contains("x") && request.contains("y")) {
      options.x = request["x"].get<int>();
      options.y = request["y"].get<int>();
    }
    options.visibility = request.value("visible", true) ? windows::Visibility::Shown : windows::Visibility::Hidden;
    options.kind = request.value("popup", false) ? windows::Kind::Popup : windows::Kind::Normal;
    options.title = request.value("title", std::string("Kinbolt"));
    auto opened = windows::open(label, request.value("url", std::string()), options);
    if (!opened) return done(failed(opened.error()));
    auto loaded = [done](bool ok) { done(ok ? nlohmann::json{{"ok", nullptr}} : failed("the page did not load")); };
    // Two stages: the engine's report of the load first, then the page's own word. A window
    // destroyed or reused meanwhile reports false and skips the second stage.
    auto finished = [label, loaded](bool ok) {
      if (!ok) return loaded(false);
      when_complete(label, loaded);
    };
    if (!request.contains("html")) return internal::when_loaded(*internal::find(label), finished);
    // Markup under another origin, once the first page is in.
    internal::when_loaded(*internal::find(label), [label, request, finished](bool ok) {
      // Looked up again, because a destroyed view is erased before its waiting callbacks run.
      internal::View* view = internal::find(label);
      if (!ok || view == nullptr) return finished(false);
      // Queued directly: `load_finished` is already true for the first page here, so `when_loaded`
      // could answer at once for the wrong document. It must come before `show_html`, whose load
      // then runs it.
      view->on_loaded.push_back(finished);
      internal::show_html(*view, request["html"].get<std::string>(),
                          request.value("base", std::string("http://remote.invalid/")));
    });
  } else if (op == "eval") {
    internal::View* view = internal::find(label);
    if (view == nullptr) return done(failed("no window labelled " + label));
    // The script is the body of an async function, so it needs a return: "return 1 + 1" answers 2,
    // while "1 + 1" answers null.
    std::string script = request.value("script", std::string());
    webkit_web_view_call_async_javascript_function(view->web, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_evaluated, new std::function<void(nlohmann::json)>(done));
  } else if (op == "emit") {
    auto payload = request.value("payload", nlohmann::json());
    if (label.empty()) {
      windows::emit_all(request.value("event", std::string()), payload);
    } else {
      // The label does not confine the event to one window: listeners that are not window-bound
      // hear it in any window.
      windows::emit_to(label, request.value("event", std::string()), payload);
    }
    done({{"ok", nullptr}});
  } else if (op == "close" || op == "destroy" || op == "show" || op == "hide") {
    // An ok for close means only that it was requested, as the core's handler or a listening page
    // can keep the window open; destroy asks neither.
    auto r = op == "close"     ? windows::close(label)
             : op == "destroy" ? windows::destroy(label)
             : op == "show"    ? windows::show(label)
                               : windows::hide(label);
    done(r ? nlohmann::json{{"ok", nullptr}} : failed(r.error()));
  } else {
    done(failed("unknown op: " + op));
  }
}

void start() {
  const char* path = std::getenv("KINBOLT_TEST_CONTROL");
  if (path == nullptr || *path == '\0') return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with the 108 bytes Linux has here, the longest path is 107
  // characters.
  if (std::strlen(path) >= sizeof addr.sun_path) {
    diag::log("test control: the socket path is too long");
    return;
  }
  // A socket file left from an earlier run would make the bind fail, so the path is unlinked
  // first.
  std::strcpy(addr.sun_path, path);
  ::unlink(path);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    diag::log(std::string("test control: cannot listen on ") + path + ": " + std::strerror(errno));
    return;
  }
  diag::log(std::string("test control: listening on ") + path);
  threads::spawn_detached("test-control", [fd = std::make_shared<UniqueFd>(std::move(listener))] {
    for (;;) {
      // Accepted sockets do not inherit close-on-exec from the listener, so the flag is given
      // again.
      int c = ::accept4(fd->get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      threads::spawn_detached("test-conn",
                              [conn = std::make_shared<UniqueFd>(c)]() mutable { serve_connection(std::move(*conn)); });
    }
  });
}

}  // namespace webshell::test_control
#endif
