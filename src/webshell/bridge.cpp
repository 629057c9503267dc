/*
 * Carries calls from the pages to the command handlers and their answers back, and serves the
 * pages themselves. Each call goes through handle, which checks the permission table, only then
 * reads the arguments, and passes the call to the dispatcher of the shell or of the application,
 * chosen by the "plugin:" prefix. Script messages enter at on_message and the lane's calls at
 * run_command; both supply a respond function that brings the one answer home. Work that leaves
 * the main thread or waits keeps a window's label or request, not its View, and looks the View up
 * again afterwards.
 */
#include "webshell/bridge.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/opener.hpp"
#include "util/main_thread.hpp"
#include "util/threads.hpp"
#include "webshell/app.hpp"
#include "webshell/assets.hpp"
#include "webshell/lane.hpp"
#include "webshell/lane_rules.hpp"
#include "webshell/view_internal.hpp"

namespace webshell {
namespace bridge {

// ---------------------------------------------------------------------- the shell's commands
namespace {
using commands::Answer;
using commands::Call;
using commands::Outcome;

// Window operations act on the calling window only, whatever label a page names.
std::expected<std::string, std::string> own_window(const Call& call) {
  // An absent label means the caller's own window. Any other label is an error, not silently
  // replaced, so a page learns that its request did not take effect.
  if (auto named = call.args.opt_string("label"); named && *named != call.caller.label) {
    return std::unexpected(std::string("a page works only its own window"));
  }
  return call.caller.label;
}

// Runs op with the caller's label and turns its result into an Outcome. The result's value type
// selects the branch at compile time: operations without a value give an empty answer, the others,
// such as title and is_fullscreen, give their value as JSON.
template <class F>
Outcome on_own_window(const Call& call, F op) {
  auto label = own_window(call);
  if (!label) return std::unexpected(label.error());
  auto done = op(*label);
  if (!done) return std::unexpected(done.error());
  if constexpr (std::is_void_v<typename decltype(done)::value_type>) {
    return Answer();
  } else {
    return Answer(nlohmann::json(*done));
  }
}

Outcome window_close(const Call& c) { return on_own_window(c, windows::close); }
Outcome window_destroy(const Call& c) { return on_own_window(c, windows::destroy); }
Outcome window_hide(const Call& c) { return on_own_window(c, windows::hide); }
Outcome window_show(const Call& c) { return on_own_window(c, windows::show); }
Outcome window_set_focus(const Call& c) { return on_own_window(c, windows::focus); }
Outcome window_toggle_maximize(const Call& c) { return on_own_window(c, windows::toggle_maximize); }
Outcome window_is_fullscreen(const Call& c) { return on_own_window(c, windows::is_fullscreen); }
Outcome window_title(const Call& c) { return on_own_window(c, windows::title); }
Outcome window_start_dragging(const Call& c) { return on_own_window(c, windows::start_dragging); }
Outcome window_set_title(const Call& c) {
  return on_own_window(c, [&](const std::string& label) { return windows::set_title(label, c.args.string("value")); });
}

// A listener is window-bound when its target names a window (it may only name its own).
std::expected<bool, std::string> window_bound(const Call& call) {
  // The target can be a plain label or an object with a "kind". Kinds "Any" and "AnyLabel", a
  // missing kind and a target of another type leave the listener unbound. For any other kind the
  // label must be the caller's: {"kind": "Window"} without a label yields an empty one and is
  // refused unless the caller's label is empty too.
  const auto& target = call.args.json("target");
  std::optional<std::string> label;
  if (target.is_string()) {
    label = target.get<std::string>();
  } else if (target.is_object()) {
    auto kind = target.value("kind", std::string("Any"));
    if (kind != "Any" && kind != "AnyLabel") label = target.value("label", std::string());
  }
  if (!label) return false;
  if (*label != call.caller.label) return std::unexpected(std::string("a page listens only on its own window"));
  return true;
}

Outcome event_listen(const Call& call) {
  // The window may have closed between the page's call and this point, so the lookup can fail.
  auto* view = internal::find(call.caller.label);
  if (view == nullptr) return std::unexpected(commands::Failure("the window is gone"));
  auto bound = window_bound(call);
  if (!bound) return std::unexpected(bound.error());
  return Answer(internal::add_listener(*view, call.args.string("event"), *bound));
}

Outcome event_unlisten(const Call& call) {
  // A window that is already gone counts as success, since there is no view left to remove a
  // listener from.
  if (auto* view = internal::find(call.caller.label)) internal::remove_listener(*view, call.args.u64("eventId"));
  return {};
}

Outcome opener_open_url(const Call& call) {
  std::string url = call.args.string("url");
  auto with = call.args.opt_string("with");
  // call.scopes was filled by acl::check in handle, so only the scopes of grants that match this
  // window take part. A grant without a scope adds nothing, and a call with no scopes at all is
  // refused.
  if (!acl::url_in_scopes(call.scopes, url, with.has_value())) {
    return std::unexpected(commands::Failure("Not allowed to open url " + url + (with ? " with " + *with : "")));
  }
  if (auto opened = platform::make_gio_opener()->open_url(url); !opened) {
    return std::unexpected(commands::Failure(opened.error()));
  }
  return {};
}

using enum commands::Runs;
using enum commands::Type;
using enum commands::AnswerForm;
constexpr commands::Need OPTIONAL = commands::Need::Optional;

// The first field must be spelled as acl::command_key spells it, because the permission check and
// the dispatcher use the same key. A new shell command therefore needs a row here and a permission
// in acl::shell_manifests. The list is static, so the span given out by shell_commands stays
// valid.
const std::vector<commands::Command>& shell_table() {
  static const std::vector<commands::Command> list = {
      {"plugin:event|listen", Main, {{"event", String}, {"target", Any, OPTIONAL}}, Json, event_listen},
      {"plugin:event|unlisten", Main, {{"event", String, OPTIONAL}, {"eventId", U64}}, None, event_unlisten},
      {"plugin:window|close", Main, {{"label", String, OPTIONAL}}, None, window_close},
      {"plugin:window|destroy", Main, {{"label", String, OPTIONAL}}, None, window_destroy},
      {"plugin:window|hide", Main, {{"label", String, OPTIONAL}}, None, window_hide},
      {"plugin:window|show", Main, {{"label", String, OPTIONAL}}, None, window_show},
      {"plugin:window|set_focus", Main, {{"label", String, OPTIONAL}}, None, window_set_focus},
      {"plugin:window|internal_toggle_maximize", Main, {{"label", String, OPTIONAL}}, None, window_toggle_maximize},
      {"plugin:window|is_fullscreen", Main, {{"label", String, OPTIONAL}}, Json, window_is_fullscreen},
      {"plugin:window|title", Main, {{"label", String, OPTIONAL}}, Json, window_title},
      {"plugin:window|set_title", Main, {{"label", String, OPTIONAL}, {"value", String}}, None, window_set_title},
      {"plugin:window|start_dragging", Main, {{"label", String, OPTIONAL}}, None, window_start_dragging},
      {"plugin:opener|open_url", Main, {{"url", String}, {"with", String, OPTIONAL}}, None, opener_open_url},
  };
  return list;
}
}  // namespace

std::span<const commands::Command> shell_commands() { return shell_table(); }

}  // namespace bridge

// ====================================================================== GTK side
namespace internal {
namespace {
// Built on first use and kept. C++ makes the initialisation of a local static safe when several
// threads arrive at once.
const commands::Dispatcher& app_dispatcher() {
  static const commands::Dispatcher d(commands::app_commands());
  return d;
}
const commands::Dispatcher& shell_dispatcher() {
  static const commands::Dispatcher d(bridge::shell_commands());
  return d;
}

// Answers reach pages on the main thread, whichever thread the handler ran on.
commands::Respond on_main(std::function<void(commands::Outcome)> answer) {
  return [answer = std::move(answer)](commands::Outcome outcome) {
    if (main_thread::is_current()) {
      answer(std::move(outcome));
      return;
    }
    // Held through a shared pointer so that the queued closure can be copied without copying the
    // outcome, which may hold a large body. The closure moves the outcome out, so it is good for
    // one run.
    auto shared = std::make_shared<commands::Outcome>(std::move(outcome));
    main_thread::post([answer, shared] { answer(std::move(*shared)); });
  };
}

// Checks the caller's rights, then hands the call to its dispatcher. `read_args` runs only
// after the check, so nothing the page sent is parsed for a refused call.
void handle(const std::string& label, acl::Origin origin, const std::string& key,
            const std::function<std::expected<nlohmann::json, std::string>()>& read_args,
            std::optional<commands::RawBody> raw, const commands::Respond& respond) {
  const auto& table = webshell::context().permissions.table;
  auto allowed = acl::check(table, key, label, label, origin);
  if (!allowed) {
    respond(std::unexpected(commands::Failure(allowed.error())));
    return;
  }
  auto args = read_args();
  if (!args) {
    respond(std::unexpected(commands::Failure(args.error())));
    return;
  }
  bool plugin = key.starts_with("plugin:");
  // The scopes are pointers into the context's permission table, which therefore has to outlive
  // the handler.
  commands::Invocation inv{key, std::move(*args), std::move(raw), commands::Caller{label}, std::move(allowed->scopes)};
  const auto& dispatcher = plugin ? shell_dispatcher() : app_dispatcher();
  // dispatch returning false means that no answer was given, so it is given here. The name loses
  // its prefix: "plugin:window|foo" is reported as "foo".
  if (!dispatcher.dispatch(std::move(inv), respond)) {
    std::string name = plugin ? key.substr(key.find('|') == std::string::npos ? 0 : key.find('|') + 1) : key;
    respond(std::unexpected(commands::Failure("Command " + name + " not found")));
  }
}

// ---------------------------------------------------------------------- message handler
// The size of a message's JSON text, counted in the page's context without writing it: the
// lengths of its strings and keys and a few bytes for every other value. Counting stops just
// above the limit, and at a million values.
std::size_t message_size(JSCValue* value) {
  static constexpr const char* COUNT =
      "(function (v, limit) {"
      "  let n = 0, seen = 0; const todo = [v];"
      "  while (todo.length) {"
      "    const x = todo.pop();"
      "    if (++seen > 1e6) return Infinity;"
      "    if (typeof x === 'string') n += x.length + 2;"
      "    else if (x !== null && typeof x === 'object') { for (const k of Object.keys(x)) { n += k.length + 4; "
      "todo.push(x[k]); } }"
      "    else n += 8;"
      "    if (n > limit) return n;"
      "  }"
      "  return n;"
      "})";
  // The context is borrowed from the value and is not released here, unlike the three values made
  // below.
  JSCContext* js = jsc_value_get_context(value);
  JSCValue* count = jsc_context_evaluate(js, COUNT, -1);
  JSCValue* limit = jsc_value_new_number(js, static_cast<double>(bridge::MAX_MESSAGE_BYTES));
  JSCValue* size = jsc_value_function_call(count, JSC_TYPE_VALUE, value, JSC_TYPE_VALUE, limit, G_TYPE_NONE);
  double n = size != nullptr && jsc_value_is_number(size) ? jsc_value_to_double(size) : 0;
  if (size != nullptr) g_object_unref(size);
  g_object_unref(limit);
  g_object_unref(count);
  // Infinity, the sign of more than a million values, must be caught before the cast, because
  // converting a number out of range to an integer is undefined. The comparison is written with
  // "!" so that NaN lands here too. on_message tells this case apart by the maximum value.
  if (!(n < 1e18)) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(n);
}

// Runs on the main thread. FALSE leaves the message unhandled; TRUE means that the reply has been
// or will be given through the reply object, possibly after this function has returned.
gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  View* view = find(content);
  if (view == nullptr || view->silenced) return FALSE;
  // A message too large to be read is refused before its text is made: writing 100 MB as
  // JSON alone would hold the main thread for seconds.
  if (auto size = message_size(value); size > bridge::MAX_MESSAGE_BYTES) {
    auto* reply_ref = reply;
    std::string refusal = size == std::numeric_limits<std::size_t>::max()
                              ? std::string("the message holds more than a million values")
                              : bridge::too_large_text("the message", size, bridge::MAX_MESSAGE_BYTES);
    // This reply is given before returning, so no extra reference to the reply object is needed on
    // this path.
    JSCValue* v =
        jsc_value_new_from_json(jsc_value_get_context(value), bridge::json_dump({{"err", std::move(refusal)}}).c_str());
    webkit_script_message_reply_return_value(reply_ref, v);
    g_object_unref(v);
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  // A value such as undefined has no JSON text and is read as null. The text is shared so that a
  // worker can read it without another copy.
  auto json = std::make_shared<std::string>(text ? text : "null");
  g_free(text);
  // The reply and the script context must outlive this function, since the answer may come later.
  // Both references are released in the respond closure, so it must run exactly once: without a
  // run they leak and the page keeps waiting, and a second run would release them twice.
  webkit_script_message_reply_ref(reply);
  auto* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // respond is made before the command's name is known. The shared string lets go_on fill it in
  // later for reply_text; it stays empty when the message does not parse.
  auto cmd = std::make_shared<std::string>();
  auto respond = on_main([reply, js, cmd](commands::Outcome outcome) {
    std::string answer = bridge::reply_text(outcome, *cmd);
    JSCValue* v = jsc_value_new_from_json(js, answer.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    g_object_unref(js);
    webkit_script_message_reply_unref(reply);
  });
  // The label is kept in place of the View pointer, because the window can be destroyed while a
  // worker parses.
  std::string label = view->label;
  // The second half of the work, run on the main thread in both cases below: directly for a small
  // message, posted back after the worker for a large one. That is what allows it to look up
  // views.
  auto go_on = [label, cmd, respond](std::expected<bridge::Message, std::string> message) {
    if (!message) {
      respond(std::unexpected(commands::Failure(message.error())));
      return;
    }
    View* caller = find(label);
    if (caller == nullptr) {
      respond(std::unexpected(commands::Failure("the calling window is gone")));
      return;
    }
    *cmd = message->cmd;
    // Already parsed by now, so the argument reader given to handle just moves the value out; it
    // can be called once.
    nlohmann::json args = std::move(message->args);
    handle(
        caller->label, origin_of(*caller), *cmd,
        [&]() -> std::expected<nlohmann::json, std::string> { return std::move(args); }, std::nullopt, respond);
  };
  // A large message is read on a worker, so the windows stay answering meanwhile.
  if (json->size() <= bridge::PARSE_ON_MAIN_BYTES || json->size() > bridge::MAX_MESSAGE_BYTES) {
    go_on(bridge::parse_message(*json));
    return TRUE;
  }
  threads::spawn_detached("message reader", [json, go_on] {
    // The worker only parses. The result goes back through a shared pointer, which keeps the
    // posted closure copyable without duplicating the arguments.
    auto parsed = std::make_shared<std::expected<bridge::Message, std::string>>(bridge::parse_message(*json));
    main_thread::post([parsed, go_on] { go_on(std::move(*parsed)); });
  });
  return TRUE;
}

// ---------------------------------------------------------------------- the lane's calls
}  // namespace

// Here the arguments are still text, and they are repaired and parsed inside the reader, after the
// permission check. respond is passed on as it came, without on_main, so the caller decides on
// which thread an answer may arrive.
void run_command(CommandCall call, const commands::Respond& respond) {
  auto args_text = std::move(call.args_text);
  // Copied for the error text, as the reader refers to it while the parts of the call are moved
  // away.
  auto key = call.key;
  handle(
      call.label, call.origin, call.key,
      [&]() -> std::expected<nlohmann::json, std::string> {
        // No argument text at all becomes JSON null, not an error.
        if (!args_text) return nullptr;
        auto parsed = nlohmann::json::parse(bridge::repair_json_text(*args_text), nullptr, false);
        if (parsed.is_discarded()) return std::unexpected("the arguments of " + key + " are not JSON");
        return parsed;
      },
      std::move(call.raw), respond);
}

// The choice of dispatcher must stay the same as in handle, or a command would be judged by one
// table and run from the other. An unknown key counts as a main-thread command.
bool runs_on_main(std::string_view key) {
  const auto& dispatcher = key.starts_with("plugin:") ? shell_dispatcher() : app_dispatcher();
  const commands::Command* command = dispatcher.find(key);
  return command == nullptr || command->runs == commands::Runs::Main;
}

// Hands the answer's bytes to GLib without copying them. GLib calls the free function when the
// last reference to the GBytes goes, on whichever thread drops it.
GBytes* raw_answer_bytes(commands::Answer&& answer) {
  if (answer.owner) {
    // The data belongs to a shared owner, so a share of that ownership is put on the heap and kept
    // until the GBytes is freed. Moving the shared pointer does not move the data.
    auto* owner = new std::shared_ptr<const void>(std::move(answer.owner));
    return g_bytes_new_with_free_func(
        answer.held.data(), answer.held.size(), [](gpointer p) { delete static_cast<std::shared_ptr<const void>*>(p); },
        owner);
  }
  // The string must reach its final place before data() is taken: short strings store their
  // characters inside the object, and a pointer into the old one would dangle.
  auto* owned = new std::string(std::move(answer.bytes));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

namespace {
#ifdef KINBOLT_TESTING
// ---------------------------------------------------------------------- the ipc scheme
// Pages no longer use it: raw bodies and answers travel over the lane. Testing builds keep it
// as the benchmark's baseline.
void finish(WebKitURISchemeRequest* request, int status, GBytes* bytes, std::string_view content_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  // CORS only lets the page read the answer; the permission check has already been made.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish(WebKitURISchemeRequest* request, int status, std::string body, std::string_view content_type) {
  finish(request, status, raw_answer_bytes(commands::Answer::raw(std::move(body))), content_type);
}

// An error becomes status 400 with its JSON form, raw bytes go out under their own content type,
// and everything else is JSON text.
void answer_ipc(WebKitURISchemeRequest* request, commands::Outcome outcome) {
  if (!outcome) {
    finish(request, 400, bridge::json_dump(outcome.error()), "application/json");
  } else if (outcome->form == commands::Answer::Form::Bytes) {
    // Copied first, because the next line moves the outcome away.
    std::string type = outcome->content_type;
    finish(request, 200, raw_answer_bytes(std::move(*outcome)), type);
  } else {
    finish(request, 200, outcome->text(), "application/json");
  }
}

// State of one request while its body is read. request holds a reference that is dropped once the
// answer is given; sink exists only while a body is arriving. Both are released by hand, since the
// struct has no destructor for them.
struct IpcCall {
  WebKitURISchemeRequest* request;
  std::string key;
  nlohmann::json args;
  commands::RawBody raw;
  GOutputStream* sink = nullptr;
};

void dispatch_ipc(std::unique_ptr<IpcCall> call) {
  // Looked up again because the body may have taken time to arrive and the window can be gone by
  // then.
  View* view = find(webkit_uri_scheme_request_get_web_view(call->request));
  auto* request = call->request;
  // Made before the view is checked, so the early refusal below also drops the request's reference
  // through it. It must run once per call.
  auto respond = on_main([request](commands::Outcome outcome) {
    answer_ipc(request, std::move(outcome));
    g_object_unref(request);
  });
  if (view == nullptr || view->silenced) {
    respond(std::unexpected(commands::Failure("the calling window is gone")));
    return;
  }
  nlohmann::json args = std::move(call->args);
  // An empty body without headers is no body (WebKit gives either NULL or an empty stream).
  std::optional<commands::RawBody> raw;
  if (!call->raw.bytes.empty() || !call->raw.headers.empty()) raw = std::move(call->raw);
  handle(
      view->label, origin_of(*view), call->key,
      [&]() -> std::expected<nlohmann::json, std::string> { return std::move(args); }, std::move(raw), respond);
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that on_ipc_request released into the callback's data, so the call is
  // freed on each path.
  std::unique_ptr<IpcCall> call(static_cast<IpcCall*>(data));
  GError* error = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
  if (error != nullptr) {
    std::string text = std::string("the request body did not arrive: ") + error->message;
    g_error_free(error);
    // No dispatch happens on this path, so the request and the sink are released here instead of
    // by the respond closure and the code below.
    answer_ipc(call->request, std::unexpected(commands::Failure(text)));
    g_object_unref(call->request);
    g_object_unref(call->sink);
    return;
  }
  // Stealing the bytes requires a closed stream; the splice was started with CLOSE_TARGET for that
  // reason.
  GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(call->sink));
  gsize size = 0;
  const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // GLib may return NULL for empty data, and a string must not be assigned from a null pointer.
  call->raw.bytes.assign(data_ptr ? data_ptr : "", size);
  g_bytes_unref(bytes);
  g_object_unref(call->sink);
  call->sink = nullptr;
  dispatch_ipc(std::move(call));
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  View* view = find(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A browser's preflight question carries no command, so it is answered before the address is
  // parsed or rights are checked.
  if (method != nullptr && std::string_view(method) == "OPTIONS") {
    finish(request, 204, "", "text/plain");
    return;
  }
  auto command = bridge::ipc_command(webkit_uri_scheme_request_get_uri(request));
  if (view == nullptr || view->silenced) {
    finish(request, 400, bridge::json_dump("the calling window is unknown"), "application/json");
    return;
  }
  if (!command) {
    finish(request, 400, bridge::json_dump(command.error()), "application/json");
    return;
  }
  const std::string& key = *command;
  // The permission check comes before the body or the arguments are read.
  auto allowed = acl::check(webshell::context().permissions.table, key, view->label, view->label, origin_of(*view));
  if (!allowed) {
    finish(request, 400, bridge::json_dump(allowed.error()), "application/json");
    return;
  }
  // The views point into the request's headers, so they are used only while the request is alive,
  // within this function.
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name = nullptr, *value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) pairs.emplace_back(name, value);
  }
  auto read = bridge::read_ipc_headers(pairs, key);
  if (!read) {
    finish(request, 400, bridge::json_dump(read.error()), "application/json");
    return;
  }
  auto call = std::make_unique<IpcCall>();
  call->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  call->key = key;
  call->args = std::move(read->args);
  call->raw.headers = std::move(read->headers);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) {
    dispatch_ipc(std::move(call));
    return;
  }
  call->sink = g_memory_output_stream_new_resizable();
  // Read into a local first, because release() empties the pointer and C++ does not fix the order
  // in which arguments are evaluated.
  auto* sink = call->sink;
  g_output_stream_splice_async(
      sink, body,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, on_body_read, call.release());
  // The running splice keeps its own reference to the body stream, so this one can go at once.
  g_object_unref(body);
}

#endif

// ---------------------------------------------------------------------- the asset scheme
void finish_asset(WebKitURISchemeRequest* request, Served served) {
  auto* owned = new std::string(std::move(served.bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  if (served.policy) {
    // The page may reach the lane: its origin is known only once the lane listens.
    auto policy = lane::with_lane_origin(*served.policy, lane::origin());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

#ifdef KINBOLT_TESTING
// Test pages, from the folder named by KINBOLT_TEST_PAGES, under /__test__/ (testing builds).
std::optional<Served> test_page(std::string_view address) {
  const char* folder = std::getenv("KINBOLT_TEST_PAGES");
  std::string path = request_path(address);
  // This also ensures that the path is at least as long as the prefix, 10 characters, which
  // substr(10) relies on.
  if (folder == nullptr || !path.starts_with("/__test__/")) return std::nullopt;
  std::error_code ec;
  auto root = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  // Resolves ".." and links, and a remainder that starts with "/" replaces the root altogether, so
  // the result can lie outside the folder. The prefix test then refuses it; the added "/" keeps a
  // neighbour such as "pages-old" from passing for "pages".
  auto file = std::filesystem::weakly_canonical(root / path.substr(10), ec);
  if (ec || !file.string().starts_with(root.string() + "/")) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  Served out{path, ss.str(), std::string(content_type_of(path)), std::nullopt};
  if (path.ends_with(".html")) {
    // KINBOLT_TEST_PAGE_POLICY replaces the policy of test pages (empty: none), for benchmarks
    // that compare with a loopback server the real policy would not let a page reach.
    const char* replaced = std::getenv("KINBOLT_TEST_PAGE_POLICY");
    if (replaced == nullptr) {
      out.policy = page_policy(webshell::context().config.csp, webshell::context().assets->script_hashes, {});
    } else if (*replaced != '\0') {
      out.policy = replaced;
    }
  }
  return out;
}
#endif

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
#ifdef KINBOLT_TESTING
  if (auto page = test_page(uri)) {
    finish_asset(request, std::move(*page));
    return;
  }
#endif
  const auto& ctx = webshell::context();
  // serve falls back to the starter page, so the error below arises only when that page is missing
  // or does not decode as well.
  auto served = serve(*ctx.assets, uri, ctx.config.csp);
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_asset(request, std::move(*served));
}
}  // namespace

// The handlers read webshell::context() at request time, so the application state must be set
// before a page loads. Marking the scheme as secure keeps its content from being treated as
// insecure, and marking it CORS-enabled permits cross-origin requests to it, subject to the CORS
// checks.
void register_schemes(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "kinbolt", on_asset_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kinbolt");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kinbolt");
#ifdef KINBOLT_TESTING
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
#endif
}

// The handler name and the detail after "::" in the signal name must be the same word, or
// on_message would not be called. The null world name puts the handler in the page's own script
// world. No user data is passed: on_message finds the View through the content manager.
void attach_bridge(View& view) {
  webkit_user_content_manager_register_script_message_handler_with_reply(view.content, "kinbolt", nullptr);
  g_signal_connect(view.content, "script-message-with-reply-received::kinbolt", G_CALLBACK(on_message), nullptr);
}

}  // namespace internal
}  // namespace webshell
