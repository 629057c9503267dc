// The command dispatcher: one table of every command a page can call, each with the thread
// it runs on, its argument schema and its answer form. The web shell checks the permission
// table first, then hands the call here; a known command's arguments are decoded in the
// order of its schema before its handler runs.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/pools.hpp"
#include "webshell/acl.hpp"

namespace commands {

// Where a command runs: on the main thread, on the async pool, or on the blocking pool (a command
// that may wait a long time, which must not hold one of the async pool's few threads).
enum class Runs { Main, Async, Blocking };

// JSON forms of arguments. `StringArray` is an array of strings; `Object` a JSON object whose
// fields the handler reads; `Any` any JSON value.
enum class Type { U64, U32, F64, Bool, String, Object, Array, StringArray, Any };
enum class Need { Required, Optional };

struct Arg {
  std::string_view key;  // lower camel case
  Type type;
  Need need = Need::Required;
};

enum class AnswerForm { None, Json, Bytes };

// A raw request body with its headers (names in lower case).
struct RawBody {
  std::string bytes;
  std::map<std::string, std::string> headers;
  std::optional<std::string> header(std::string_view name) const;
  // A header holding a decimal number (ASCII digits only, fitting 64 bits); none when it is
  // missing or anything else, so a page's bad `x-capture-id` counts as no capture id.
  std::optional<std::uint64_t> decimal_header(std::string_view name) const;
};

// The window whose page made the call.
struct Caller {
  std::string label;
};

// An answer: a JSON value (null for nothing) or raw bytes, either its own or held by `owner`
// (a frame a record keeps), which the answer keeps alive until it is sent.
struct Answer {
  enum class Form { Json, Bytes };
  Form form = Form::Json;
  nlohmann::json json;
  std::string bytes;
  std::string content_type;
  std::shared_ptr<const void> owner;
  std::string_view held;

  // The same value with its keys in the order they were written, when it was built so: the page
  // receives this one, so that records read in their documented order.
  std::optional<nlohmann::ordered_json> ordered;

  Answer() = default;
  Answer(nlohmann::json value) : json(std::move(value)) {}  // NOLINT: answers convert from values
  template <class T>
  requires std::same_as<std::remove_cvref_t<T>, nlohmann::ordered_json> Answer(T&& value)
      : json(value), ordered(std::forward<T>(value)) {}  // NOLINT: as above
  // The JSON text the page receives.
  std::string text() const;
  static Answer raw(std::string bytes, std::string content_type = "application/octet-stream");
  // Raw bytes answered without a copy: `bytes` must stay unchanged while `owner` lives (a null
  // owner: bytes that last as long as the program).
  static Answer raw_held(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes,
                         std::string content_type = "application/octet-stream");
};

// The error value a page's call rejects with: a text, or a record of `kind` and `message`.
using Failure = nlohmann::json;
using Outcome = std::expected<Answer, Failure>;

// A failure record of `kind` and `message`.
Failure failure(std::string_view kind, std::string_view message);

// The arguments of a call, already checked against the command's schema.
class Args {
 public:
  Args() = default;
  explicit Args(nlohmann::json object) : object_(std::move(object)) {}
  bool has(std::string_view key) const;  // present and not null
  std::uint64_t u64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  double f64(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::string string(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::optional<double> opt_f64(std::string_view key) const;
  std::optional<std::string> opt_string(std::string_view key) const;
  const nlohmann::json& json(std::string_view key) const;  // null when absent
  const nlohmann::json& all() const { return object_; }

 private:
  nlohmann::json object_ = nlohmann::json::object();
};

struct Call {
  std::string_view command;
  Args args;
  const RawBody* raw = nullptr;  // a body sent through the ipc scheme
  Caller caller;
  std::vector<const acl::Scope*> scopes;  // the scopes of the grants that allowed the call
};

using Handler = Outcome (*)(const Call&);

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<Arg> args;
  AnswerForm answer;
  Handler handler;
};

// One call as the shell hands it over after the permission check.
struct Invocation {
  std::string name;
  nlohmann::json args;  // an object, or null when sent without one
  std::optional<RawBody> raw;
  Caller caller;
  std::vector<const acl::Scope*> scopes;
};

// Answers the page; called on the main thread for a main command, on a worker otherwise.
using Respond = std::function<void(Outcome)>;

class Dispatcher {
 public:
  explicit Dispatcher(std::span<const Command> commands);
  const Command* find(std::string_view name) const;
  // Runs a known command (answering before returning when it runs on the main thread, from
  // its task otherwise); returns false, without answering, for an unknown name.
  bool dispatch(Invocation invocation, Respond respond) const;

 private:
  std::span<const Command> commands_;
  std::map<std::string_view, const Command*, std::less<>> by_name_;
};

// Checks arguments against a schema: "command {} missing required key {}" or
// "invalid args `{}` for command `{}`: {}".
std::expected<void, std::string> check_args(std::string_view command, std::span<const Arg> schema,
                                            const nlohmann::json& args);

// The invalid-args text for a handler that reads deeper into an argument itself.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Runs blocking work on the blocking pool and waits: "worker did not complete: {}".
template <class F>
auto blocking(F fn) -> std::expected<std::invoke_result_t<F>, std::string> {
  auto future = pools::blocking(std::move(fn));
  return pools::wait(future);
}

// For an asynchronous command that opens or changes a window: runs the opener on the main
// thread and waits for its result ("could not reach the main thread: {}", "{what} didn't open").
std::expected<void, std::string> open_window_from_a_page(std::function<std::expected<void, std::string>()> opener,
                                                         std::string_view what);

// The application's command table (one list; each subsystem adds its entries there).
std::span<const Command> app_commands();

// The four commands no page may call.
inline constexpr std::string_view UNPERMITTED[] = {"start_capture", "start_fullscreen_capture",
                                                   "open_capture_externally", "history_play"};

}  // namespace commands
