/*
 * Runs a loopback HTTP server on a thread of its own and answers two kinds of request: commands
 * under COMMAND_PATH, and routes registered by prefix. A command is judged in on_got_headers, its
 * body is gathered by on_got_chunk, and on_request runs it, leaving the message paused until the
 * outcome is back on this thread. An answer set while the headers are read gives the message a
 * status, and on_request then leaves it alone. What is known of a request travels with its message
 * in a Pending, which only the lane's thread touches. Until start succeeds, origin and
 * issue_script return empty strings.
 */
#include "webshell/lane.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "diag/diag.hpp"
#include "platform/modules.hpp"
#include "util/main_thread.hpp"
#include "util/threads.hpp"
#include "webshell/app.hpp"
#include "webshell/bridge.hpp"
#include "webshell/lane_rules.hpp"
#include "webshell/view_internal.hpp"

namespace webshell::lane {
namespace {
struct Route {
  std::string prefix;
  std::function<RouteAnswer(const RouteRequest&)> answer;
};

// The state shared between the lane's thread and its callers. The routes are guarded by
// routes_mutex and the tokens by their own lock; host and origin are written once in serve, before
// start returns. `logged` has one flag per Refusal value, indexed by it, so a new cause needs a
// larger array.
struct Lane {
  GMainContext* context = nullptr;
  SoupServer* server = nullptr;
  std::string origin;  // http://127.0.0.1:PORT
  std::string host;    // 127.0.0.1:PORT
  Tokens tokens;
  std::mutex routes_mutex;
  std::vector<Route> routes;
  std::array<std::atomic<bool>, 4> logged{};
};

Lane& lane() {
  static Lane l;
  return l;
}

// What the lane keeps of one command request while its body arrives and its command runs.
struct Pending {
  bool command = false;  // a command request past its checks, body wanted
  std::string key;
  Holder holder;
  std::optional<std::string> args_text;
  commands::RawBody raw;
  bool has_body = false;
  bool too_large = false;
  bool gone = false;  // the client went away
};
constexpr const char* PENDING = "kinbolt-lane";

// Null for a message that did not pass through on_request_started, so callers that may meet one
// check first.
Pending* pending_of(SoupServerMessage* msg) { return static_cast<Pending*>(g_object_get_data(G_OBJECT(msg), PENDING)); }

// The view points into the message's own header storage: it is good only while the message lives
// and that header is not replaced. An absent header gives nullopt, an empty one an empty view.
std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* v = soup_message_headers_get_one(headers, name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

Seen seen_of(SoupServerMessage* msg) {
  auto* h = soup_server_message_get_request_headers(msg);
  // The temporary string holds only the name looked up; the view returned points at the header's
  // value, so it outlives this statement.
  return Seen{header(h, "Host"), header(h, "Origin"), header(h, std::string(TOKEN_HEADER).c_str())};
}

// Lets the page's script read the answer, which comes from another origin than the page. Both
// headers are replaced, not appended, so a second call on the same message (on_got_headers, then
// answer_command) still leaves one of each.
void allow_page_origin(SoupMessageHeaders* headers) {
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(internal::ASSET_ORIGIN).c_str());
  soup_message_headers_replace(headers, "Vary", "Origin");
}

// Sets the whole answer; the bytes are handed over, not copied. An empty body is appended as
// nothing (the server refuses empty pieces).
void set_answer(SoupServerMessage* msg, int status, GBytes* bytes, std::string_view content_type) {
  // A status other than 0 is also the mark by which on_request knows that the message is already
  // answered.
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  auto* headers = soup_server_message_get_response_headers(msg);
  // Each connection carries one answer. This server never looks at a connection kept open
  // between requests: one the page's side closed there stayed open here for good, with its
  // descriptor and the server's state of it (some three for every capture, on and on).
  soup_message_headers_replace(headers, "Connection", "close");
  soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_set_content_length(headers, static_cast<goffset>(g_bytes_get_size(bytes)));
  if (g_bytes_get_size(bytes) > 0) soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  // The body holds its own reference by now. This drops the caller's, so bytes passed to
  // set_answer must not be used or released afterwards.
  g_bytes_unref(bytes);
}

GBytes* owned_bytes(std::string text) {
  // The string object itself moves to the heap, since a short text lives inside the object and its
  // data pointer would die with the parameter. The free function deletes it when the last
  // reference to the bytes goes.
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

// The error value as JSON; text from outside is made valid UTF-8 on the way.
std::string error_json(const nlohmann::json& value) {
  // The replace handler puts U+FFFD where bytes are not valid UTF-8. The default handler would
  // throw, here through the C library's callbacks.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Turns a command's outcome into the HTTP answer: 400 for an error value, 200 for raw bytes or
// JSON. The origin is allowed before the cases part, so the page can read error values too.
void answer_command(SoupServerMessage* msg, commands::Outcome outcome) {
  allow_page_origin(soup_server_message_get_response_headers(msg));
  if (!outcome) {
    set_answer(msg, 400, owned_bytes(error_json(outcome.error())), "application/json");
  } else if (outcome->form == commands::Answer::Form::Bytes) {
    // Copied out first, because the next line moves the whole outcome away.
    std::string type = outcome->content_type;
    set_answer(msg, 200, internal::raw_answer_bytes(std::move(*outcome)), type);
  } else {
    set_answer(msg, 200, owned_bytes(error_json(outcome->json)), "application/json");
  }
}

void refuse(SoupServerMessage* msg, Refusal why) {
  auto& l = lane();
  auto index = static_cast<std::size_t>(why);
  // exchange gives the flag's earlier value, so only the first refusal of each cause is logged,
  // while each one is still answered with 403.
  if (!l.logged[index].exchange(true)) diag::log("webshell: the lane refused " + std::string(refusal_text(why)));
  set_answer(msg, 403, owned_bytes(error_json(std::string(refusal_text(why)))), "application/json");
}

// ------------------------------------------------------------------ reading a request
void on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer) {
  Pending* p = pending_of(msg);
  // A body is kept only for a request that on_got_headers accepted; chunks of a refused one, or
  // those after the limit was passed, are dropped here.
  if (p == nullptr || !p->command || p->too_large) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  p->has_body = true;
  // The sum is checked before the append, so the buffer never holds more than the limit. With 500
  // MiB gathered, a chunk of 20 MiB would make 520: the request is marked too large and on_request
  // answers 413. This also covers bodies sent without a declared length.
  if (p->raw.bytes.size() + size > BODY_LIMIT) {
    p->too_large = true;
    // Swapping with an empty string gives the memory back at once; clear() may keep the capacity.
    std::string().swap(p->raw.bytes);
    return;
  }
  p->raw.bytes.append(data, size);
}

void on_disconnected(SoupServerMessage* msg, gpointer) {
  if (Pending* p = pending_of(msg)) {
    // The command may still be running and its outcome arrive later; this flag makes the answering
    // job in run_command drop it. Both run on the lane's thread, so the flag needs no lock.
    p->gone = true;
    std::string().swap(p->raw.bytes);
  }
}

void on_preflight(SoupServerMessage* msg) {
  auto* h = soup_server_message_get_request_headers(msg);
  auto allowed = preflight(seen_of(msg), lane().host, internal::ASSET_ORIGIN,
                           header(h, "Access-Control-Request-Method"), header(h, "Access-Control-Request-Headers"));
  if (!allowed) {
    // preflight gives no cause, so a wrong host, method or header name is also counted and logged
    // under this one.
    refuse(msg, Refusal::WrongOrigin);
    return;
  }
  auto* out = soup_server_message_get_response_headers(msg);
  allow_page_origin(out);
  soup_message_headers_replace(out, "Access-Control-Allow-Methods", "POST");
  // An empty list means the browser asked for no extra headers, and the header is then left out.
  if (!allowed->empty()) soup_message_headers_replace(out, "Access-Control-Allow-Headers", allowed->c_str());
  // In seconds: a browser may reuse this answer for up to ten minutes before it asks again.
  soup_message_headers_replace(out, "Access-Control-Max-Age", "600");
  set_answer(msg, 204, g_bytes_new(nullptr, 0), "text/plain");
}

// Everything that decides whether a command request runs is judged from its headers, before
// its body is read: the caller, then the permission table, then the body's size.
void on_got_headers(SoupServerMessage* msg, gpointer) {
  Pending* p = pending_of(msg);
  const char* raw_path = g_uri_get_path(soup_server_message_get_uri(msg));
  std::string_view path = raw_path ? raw_path : "";
  if (!path.starts_with(COMMAND_PATH)) return;  // a route's request: answered by the handler
  // A refused request's body is dropped as it arrives, never gathered.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  std::string_view method = soup_server_message_get_method(msg);
  // A browser sends its preflight without the token header, so this must come before judge, which
  // would refuse it.
  if (method == "OPTIONS") return on_preflight(msg);
  auto holder = judge(seen_of(msg), lane().host, internal::ASSET_ORIGIN, lane().tokens);
  if (!holder) return refuse(msg, holder.error());
  // From here on the caller is known to be a page with a living token, so the answers below,
  // errors included, are made readable to it.
  allow_page_origin(soup_server_message_get_response_headers(msg));
  if (method != "POST") {
    set_answer(msg, 405, owned_bytes(error_json("commands are posted")), "application/json");
    return;
  }
  // The command name is what follows the prefix, decoded: "/ipc/a%3Ab" gives "a:b". A malformed
  // escape gives null, which becomes an empty key and is left to the permission table.
  char* decoded = g_uri_unescape_string(std::string(path.substr(COMMAND_PATH.size())).c_str(), nullptr);
  // Outside text is made valid UTF-8 before it can reach JSON or the log.
  std::string key = diag::lossy_utf8(decoded ? decoded : "");
  g_free(decoded);
  const auto& table = webshell::context().permissions.table;
  auto allowed = acl::check(table, key, holder->label, holder->label, holder->origin);
  if (!allowed) {
    set_answer(msg, 400, owned_bytes(error_json(allowed.error())), "application/json");
    return;
  }
  auto* headers = soup_server_message_get_request_headers(msg);
  goffset length = soup_message_headers_get_content_length(headers);
  // The length counts only when the request declares one; a chunked body is measured in
  // on_got_chunk instead. The limit itself is allowed: 536870912 bytes pass, one more gets 413.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::uint64_t>(length) > BODY_LIMIT) {
    set_answer(msg, 413, owned_bytes(error_json("the request body is larger than 512 MiB")), "application/json");
    return;
  }
  // Set only after all the checks have passed: on_got_chunk gathers and on_request runs nothing
  // without it.
  p->command = true;
  p->key = std::move(key);
  p->holder = std::move(*holder);
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char *name = nullptr, *value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string lower = name;
    // Header names are case-insensitive in HTTP, so they are lowered before comparing, without
    // regard to the locale.
    for (auto& ch : lower) ch = static_cast<char>(g_ascii_tolower(ch));
    // Skipped before the general x- case below, which would otherwise hand the token to the
    // command.
    if (lower == TOKEN_HEADER) continue;
    if (lower == "x-kinbolt-args") {
      p->args_text = value;
    } else if (lower.starts_with("x-")) {
      // A header sent twice keeps its last value.
      p->raw.headers[lower] = diag::lossy_utf8(value);
    }
  }
  // The body goes straight into the command's buffer, chunk by chunk, not gathered twice.
  if (length > 0) p->raw.bytes.reserve(static_cast<std::size_t>(length));
}

void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer) {
  // An answer's last partial segment leaves at once, not after the page's delayed
  // acknowledgement of the segments before it.
  if (GSocket* socket = soup_server_message_get_socket(msg)) {
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  }
  // The Pending belongs to the message and is deleted with it, so a pointer from pending_of is
  // good as long as a reference to the message is held.
  g_object_set_data_full(G_OBJECT(msg), PENDING, new Pending(), [](gpointer d) { delete static_cast<Pending*>(d); });
  g_signal_connect(msg, "got-headers", G_CALLBACK(on_got_headers), nullptr);
  g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), nullptr);
  g_signal_connect(msg, "disconnected", G_CALLBACK(on_disconnected), nullptr);
}

// ------------------------------------------------------------------ answering
void run_command(SoupServerMessage* msg, Pending& p) {
  // The handler returns before there is an answer; pausing stops the server from sending one until
  // the job below unpauses the message.
  soup_server_message_pause(msg);
  // Keeps the message and its Pending alive if the client leaves while the command runs. The job
  // below releases this reference, so respond must be called exactly once: without a call the
  // message stays paused and held, and a second call would release it twice.
  g_object_ref(msg);
  GMainContext* context = lane().context;
  // Answers come back to the lane's thread, whichever thread the command answered on.
  commands::Respond respond = [msg, context](commands::Outcome outcome) {
    auto* shared = new commands::Outcome(std::move(outcome));
    auto* job = new std::pair<SoupServerMessage*, commands::Outcome*>(msg, shared);
    // From another thread this queues the job on the lane's context. Called on the lane's own
    // thread, as when posting fails below, it runs the job at once.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<SoupServerMessage*, commands::Outcome*>> j(
              static_cast<std::pair<SoupServerMessage*, commands::Outcome*>*>(data));
          std::unique_ptr<commands::Outcome> out(j->second);
          Pending* p = pending_of(j->first);
          // With the client gone there is nothing to write to: the outcome is freed unsent, and
          // only the reference is released.
          if (p != nullptr && !p->gone) {
            answer_command(j->first, std::move(*out));
            soup_server_message_unpause(j->first);
          }
          g_object_unref(j->first);
          return G_SOURCE_REMOVE;
        },
        job, nullptr);
  };
  auto call = std::make_shared<internal::CommandCall>();
  call->label = p.holder.label;
  call->origin = p.holder.origin;
  call->key = p.key;
  call->args_text = std::move(p.args_text);
  // A request with neither a body chunk nor an x- header of its own leaves call->raw as it was
  // constructed.
  if (p.has_body || !p.raw.headers.empty()) call->raw = std::move(p.raw);
  // A command that runs on a worker is handed over from here: it does not wait for the main
  // thread, which may be busy drawing windows.
  if (!internal::runs_on_main(call->key)) {
    internal::run_command(std::move(*call), respond);
    return;
  }
  bool posted = main_thread::post([call, respond] { internal::run_command(std::move(*call), respond); });
  // The posted function will never run in this case, so this is the one call to respond and the
  // page gets an error instead of waiting.
  if (!posted) respond(std::unexpected(commands::Failure("the application is ending")));
}

void answer_route(SoupServerMessage* msg, const Route& route, std::string_view method, std::string_view path) {
  RouteRequest request{std::string(method), std::string(path), {}};
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char *name = nullptr, *value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string lower = name;
    for (auto& ch : lower) ch = static_cast<char>(g_ascii_tolower(ch));
    request.headers[lower] = value;
  }
  RouteAnswer answer = route.answer(request);
  auto* out = soup_server_message_get_response_headers(msg);
  // The route's headers go in first, so set_answer has the last word on Connection, Content-Type
  // and Content-Length.
  for (const auto& [k, v] : answer.headers) soup_message_headers_replace(out, k.c_str(), v.c_str());
  if (answer.fd < 0) {
    set_answer(msg, answer.status, owned_bytes(std::move(answer.bytes)), answer.content_type);
    // A HEAD answer tells the length of the body it does not send.
    if (auto length = answer.headers.find("Content-Length"); method == "HEAD" && length != answer.headers.end()) {
      // set_answer has just written the size of answer.bytes as the length; the route's own figure
      // is put back over it.
      soup_message_headers_set_content_length(out, g_ascii_strtoll(length->second.c_str(), nullptr, 10));
    }
    return;
  }
  GError* error = nullptr;
  // The mapping stays valid without the descriptor, which is therefore closed right after, whether
  // the mapping succeeded or not.
  GMappedFile* mapped = g_mapped_file_new_from_fd(answer.fd, FALSE, &error);
  ::close(answer.fd);
  if (mapped == nullptr) {
    diag::log(std::string("webshell: the lane could not map a file: ") + error->message);
    g_error_free(error);
    set_answer(msg, 500, g_bytes_new(nullptr, 0), "text/plain");
    return;
  }
  GBytes* whole = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  auto size = g_bytes_get_size(whole);
  // The span is cut to what the file holds. For a file of 1000 bytes, offset 900 with length 500
  // gives 100 bytes from 900; offset 1200 gives from 1000 and an empty body. A negative offset
  // turns into a huge unsigned one and also ends up empty.
  auto from = std::min<std::size_t>(static_cast<std::size_t>(answer.offset), size);
  auto length = std::min(answer.length, size - from);
  // The part keeps the whole alive, and the whole keeps the mapping, so each earlier reference can
  // be dropped here; the file is unmapped once the answer is released.
  GBytes* part = g_bytes_new_from_bytes(whole, from, length);
  g_bytes_unref(whole);
  set_answer(msg, answer.status, part, answer.content_type);
}

// Called when the request has been read in full, body included. It runs an accepted command, or
// looks for a route.
void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  if (soup_server_message_get_status(msg) != 0) return;  // answered from its headers
  Pending* p = pending_of(msg);
  std::string_view where = path ? path : "";
  if (p != nullptr && p->command) {
    if (p->too_large) {
      allow_page_origin(soup_server_message_get_response_headers(msg));
      set_answer(msg, 413, owned_bytes(error_json("the request body is larger than 512 MiB")), "application/json");
      return;
    }
    run_command(msg, *p);
    return;
  }
  auto& l = lane();
  std::string_view method = soup_server_message_get_method(msg);
  auto host = header(soup_server_message_get_request_headers(msg), "Host");
  // Commands had this check in judge; routes get it here. The port is part of the comparison, and
  // "localhost:PORT" is refused because the lane knows itself only as 127.0.0.1.
  if (!host || g_ascii_strcasecmp(std::string(*host).c_str(), l.host.c_str()) != 0) {
    return refuse(msg, Refusal::WrongHost);
  }
  if (method == "GET" || method == "HEAD") {
    // The lock is held while the route answers, so a slow route delays add_route, and a route must
    // not call add_route itself.
    std::lock_guard lock(l.routes_mutex);
    for (const auto& route : l.routes) {
      // The first match in order of registration wins, so a longer prefix must be added before a
      // shorter one that it begins with.
      if (where.starts_with(route.prefix)) return answer_route(msg, route, method, where);
    }
  }
  set_answer(msg, 404, g_bytes_new(nullptr, 0), "text/plain");
}

void serve(std::promise<std::expected<std::string, std::string>>& started) {
  // The server's sockets belong to the context that is the thread's default when it listens.
  auto& l = lane();
  l.context = g_main_context_new();
  g_main_context_push_thread_default(l.context);
  l.server = soup_server_new("server-header", nullptr, nullptr);
  g_signal_connect(l.server, "request-started", G_CALLBACK(on_request_started), nullptr);
  // A null path makes this the handler for every path.
  soup_server_add_handler(l.server, nullptr, on_request, nullptr, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port, which is read back from the server below.
  if (!soup_server_listen_local(l.server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string text = std::string("the lane could not listen: ") + error->message;
    g_error_free(error);
    started.set_value(std::unexpected(text));
    return;
  }
  GSList* uris = soup_server_get_uris(l.server);
  int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  l.host = "127.0.0.1:" + std::to_string(port);
  l.origin = "http://" + l.host;
  // Host and origin are set before this, so whoever waits on the promise sees them, and no request
  // is judged against an empty host, since the loop starts only afterwards.
  started.set_value(l.origin);
  GMainLoop* loop = g_main_loop_new(l.context, FALSE);
  g_main_loop_run(loop);
}
}  // namespace

std::expected<std::string, std::string> start() {
  // The outcome of the first call is kept, failure included: a later call returns the same error
  // and does not try again.
  static std::once_flag once;
  static std::expected<std::string, std::string> result = std::unexpected(std::string("not started"));
  std::call_once(once, [] {
    // The server is the engine's HTTP library's.
    if (auto engine = platform::modules::load_web_engine(); !engine) {
      result = std::unexpected(engine.error());
      return;
    }
    // Shared with the new thread, which may still be inside set_value when get returns here and
    // this function's own copy goes away.
    auto started = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto future = started->get_future();
    threads::spawn_detached("lane", [started] { serve(*started); });
    // Blocks the caller until the server listens or has failed to.
    result = future.get();
    if (result) diag::log("webshell: the lane listens on " + *result);
  });
  return result;
}

std::string origin() { return lane().origin; }

std::string issue_script(std::string_view label, acl::Origin document_origin) {
  auto& l = lane();
  // Without a running lane no token is issued and the page gets no __KINBOLT_LANE__ at all.
  if (l.origin.empty()) return "";
  std::string token = l.tokens.issue(label, document_origin);
  return "window.__KINBOLT_LANE__ = Object.freeze(" + nlohmann::json{{"origin", l.origin}, {"token", token}}.dump() +
         ");";
}

void revoke(std::string_view label) { lane().tokens.revoke(label); }

void add_route(std::string prefix, std::function<RouteAnswer(const RouteRequest&)> route) {
  auto& l = lane();
  // Routes may be added while the lane is already serving; the lock keeps the vector from moving
  // under on_request's loop.
  std::lock_guard lock(l.routes_mutex);
  l.routes.push_back({std::move(prefix), std::move(route)});
}

}  // namespace webshell::lane
