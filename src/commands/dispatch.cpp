/*
 * Routes a page's named command to its handler. dispatch finds the command and either runs it on
 * the caller's thread or submits it to a pool; run then checks the arguments against the command's
 * schema, builds the Call and hands the outcome to the respond callback. The Args getters rely on
 * that check, and exceptions from a handler become failure answers. open_window_from_a_page serves
 * handlers on a worker that must wait for a window made on the main thread.
 */
#include "commands/dispatch.hpp"

#include <fmt/format.h>

#include <future>
#include <limits>

#include "diag/diag.hpp"
#include "util/json_text.hpp"
#include "util/main_thread.hpp"
#include "util/threads.hpp"

namespace commands {

std::optional<std::string> RawBody::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> RawBody::decimal_header(std::string_view name) const {
  auto text = header(name);
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused at
  // once, leading zeros included.
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. After 1844674407370955161, a last digit of 5 still
    // fits, but for 6 the limit is 1844674407370955160 and the header is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Answer Answer::raw(std::string bytes, std::string content_type) {
  Answer a;
  a.form = Form::Bytes;
  a.bytes = std::move(bytes);
  a.content_type = std::move(content_type);
  return a;
}

// The bytes are not copied: the answer only views them, so the owner must keep them alive and
// unchanged for as long as the answer is in use.
Answer Answer::raw_held(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes,
                        std::string content_type) {
  Answer a;
  a.form = Form::Bytes;
  a.held = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A null owner is replaced by a dummy, so the owner of an answer made here is never null.
  a.owner = owner ? std::move(owner) : std::make_shared<int>(0);
  a.content_type = std::move(content_type);
  return a;
}

std::string Answer::text() const {
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  // The ordered form wins when it is set, which keeps its keys in the order they were inserted.
  // Invalid UTF-8 is written as the replacement character, where the default handler would throw.
  return ordered ? ordered->dump(-1, ' ', false, replace) : json.dump(-1, ' ', false, replace);
}

Failure failure(std::string_view kind, std::string_view message) {
  return nlohmann::json{{"kind", kind}, {"message", message}};
}

// ------------------------------------------------------------------------------ arguments
namespace {
const nlohmann::json NULL_JSON;

std::string_view expected_text(Type type) {
  switch (type) {
    case Type::U64:
      return "u64";
    case Type::U32:
      return "u32";
    case Type::F64:
      return "f64";
    case Type::Bool:
      return "a boolean";
    case Type::String:
      return "a string";
    case Type::Object:
      return "a map";
    case Type::Array:
    case Type::StringArray:
      return "a sequence";
    case Type::Any:
      return "any value";
  }
  return "";
}

// The reader's reason when a value does not have the type, or none when it does.
std::optional<std::string> type_error(const nlohmann::json& v, Type type) {
  auto invalid_type = [&] {
    return fmt::format("invalid type: {}, expected {}", json_text::unexpected(v), expected_text(type));
  };
  auto invalid_value = [&] {
    return fmt::format("invalid value: {}, expected {}", json_text::unexpected(v), expected_text(type));
  };
  switch (type) {
    case Type::U64:
    case Type::U32:
      // A value built in code may hold a non-negative number as signed.
      if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        if (type == Type::U32 && v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
          return invalid_value();
        }
        return std::nullopt;
      }
      if (v.is_number_integer()) return invalid_value();  // negative
      return invalid_type();
    case Type::F64:
      // Whole numbers are accepted too, since JSON does not separate 2 from 2.0 for a page.
      return v.is_number() ? std::nullopt : std::optional(invalid_type());
    case Type::Bool:
      return v.is_boolean() ? std::nullopt : std::optional(invalid_type());
    case Type::String:
      return v.is_string() ? std::nullopt : std::optional(invalid_type());
    case Type::Object:
      return v.is_object() ? std::nullopt : std::optional(invalid_type());
    case Type::Array:
      return v.is_array() ? std::nullopt : std::optional(invalid_type());
    case Type::StringArray:
      if (!v.is_array()) return invalid_type();
      for (const auto& e : v) {
        if (!e.is_string()) return fmt::format("invalid type: {}, expected a string", json_text::unexpected(e));
      }
      return std::nullopt;
    case Type::Any:
      return std::nullopt;
  }
  return std::nullopt;
}
}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Stops at the first argument that fails. Arguments that are not an object count as having no
// keys, so they pass only when everything in the schema is optional. Keys the schema does not name
// are not looked at.
std::expected<void, std::string> check_args(std::string_view command, std::span<const Arg> schema,
                                            const nlohmann::json& args) {
  for (const auto& arg : schema) {
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) value = &*it;
    }
    if (value == nullptr) {
      if (arg.need == Need::Optional) continue;
      return std::unexpected(fmt::format("command {} missing required key {}", command, arg.key));
    }
    // An optional null is treated as absent, in step with Args::has. A required null goes on to
    // the type check, where only Any lets it through.
    if (value->is_null() && arg.need == Need::Optional) continue;
    if (auto reason = type_error(*value, arg.type)) return std::unexpected(invalid_args(arg.key, command, *reason));
  }
  return {};
}

bool Args::has(std::string_view key) const {
  auto it = object_.find(key);
  return it != object_.end() && !it->is_null();
}
const nlohmann::json& Args::json(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? NULL_JSON : *it;
}
// The plain getters expect a key that check_args has already accepted. On an absent or null value
// the JSON library throws, which run_handler turns into a failure answer.
std::uint64_t Args::u64(std::string_view key) const { return json(key).get<std::uint64_t>(); }
std::uint32_t Args::u32(std::string_view key) const {
  // The cast would silently drop high bits; the range check for a U32 in the schema is what rules
  // that out.
  return static_cast<std::uint32_t>(json(key).get<std::uint64_t>());
}
double Args::f64(std::string_view key) const { return json(key).get<double>(); }
bool Args::boolean(std::string_view key) const { return json(key).get<bool>(); }
std::string Args::string(std::string_view key) const { return json(key).get<std::string>(); }
std::vector<std::string> Args::strings(std::string_view key) const { return json(key).get<std::vector<std::string>>(); }
std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  return has(key) ? std::optional(u64(key)) : std::nullopt;
}
std::optional<double> Args::opt_f64(std::string_view key) const {
  return has(key) ? std::optional(f64(key)) : std::nullopt;
}
std::optional<std::string> Args::opt_string(std::string_view key) const {
  return has(key) ? std::optional(string(key)) : std::nullopt;
}

// ------------------------------------------------------------------------------ dispatch
Dispatcher::Dispatcher(std::span<const Command> commands) : commands_(commands) {
  for (const auto& c : commands_) {
    // The map keeps pointers into the span, so the command table must outlive the dispatcher and
    // stay in place. A repeated name panics while the dispatcher is being built.
    if (!by_name_.emplace(c.name, &c).second) diag::panic("command registered twice: " + std::string(c.name));
  }
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

namespace {
// Runs a handler; a panic inside it (already logged by the hook) answers the page instead of
// leaving its promise waiting for ever.
Outcome run_handler(const Command& command, const Call& call) {
  try {
    return command.handler(call);
  } catch (const diag::Panicked& p) {
    return std::unexpected(Failure(fmt::format("{} failed: {}", command.name, p.message)));
  } catch (const std::exception& e) {
    // An ordinary exception has not been through the panic hook, so it is recorded here before the
    // page is answered.
    diag::write_panic(e.what(), std::nullopt);
    return std::unexpected(Failure(fmt::format("{} failed: {}", command.name, e.what())));
  }
}

// Responds once, with either the argument error or the handler's outcome. It moves the arguments,
// caller and scopes out of the invocation, so an invocation can be run only once.
void run(const Command& command, Invocation& inv, const Respond& respond) {
  if (auto ok = check_args(command.name, command.args, inv.args); !ok) {
    respond(std::unexpected(Failure(ok.error())));
    return;
  }
  Call call{command.name, Args(inv.args.is_object() ? std::move(inv.args) : nlohmann::json::object()),
            inv.raw ? &*inv.raw : nullptr, std::move(inv.caller), std::move(inv.scopes)};
  respond(run_handler(command, call));
}
}  // namespace

bool Dispatcher::dispatch(Invocation invocation, Respond respond) const {
  const Command* command = find(invocation.name);
  // For an unknown name respond is not called; false tells the caller that answering is left to
  // it.
  if (command == nullptr) return false;
  if (command->runs == Runs::Main) {
    run(*command, invocation, respond);
    return true;
  }
  // Sharing the invocation keeps it alive, raw body included, until the pool task has run, and
  // lets the task be copied without copying the arguments.
  auto shared = std::make_shared<Invocation>(std::move(invocation));
  pools::submit(command->runs == Runs::Blocking ? pools::Pool::Blocking : pools::Pool::Async,
                [command, shared, respond = std::move(respond)] { run(*command, *shared, respond); });
  return true;
}

// Must be called off the main thread: it blocks until the posted task has run, and on the main
// thread that task could not start.
std::expected<void, std::string> open_window_from_a_page(std::function<std::expected<void, std::string>()> opener,
                                                         std::string_view what) {
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto future = promise->get_future();
  // The promise is moved into the task so that nothing else owns it. If the opener throws, the
  // task goes away without setting a value and the waiting future fails with a broken promise
  // instead of blocking for ever.
  bool posted = main_thread::post([promise = std::move(promise), opener = std::move(opener)] {
    try {
      promise->set_value(opener());
    } catch (...) {
      // The opener panicked: the waiting command reports that the window did not open.
    }
  });
  if (!posted) return std::unexpected(std::string("could not reach the main thread: the main loop has ended"));
  auto done = commands::blocking([&future] { return future.get(); });
  // Two layers of result: this one means that no answer came from the opener, while the one
  // returned below carries the opener's own success or error.
  if (!done) return std::unexpected(fmt::format("{} didn't open", what));
  return *done;
}

}  // namespace commands
