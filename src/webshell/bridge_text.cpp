// The bridge's readers and writers of page text: messages, ipc requests and replies. Pure, so
// that they can be tested and fuzzed without a window.
#include <fmt/format.h>

#include "util/utf8.hpp"
#include "webshell/assets.hpp"
#include "webshell/bridge.hpp"

namespace webshell::bridge {

std::string repair_json_text(std::string_view text) {
  std::string in = utf8::lossy(text);
  std::string out;
  out.reserve(in.size());
  // Gives the value of four hex digits, or -1 when the text ends too soon or a character is no hex
  // digit.
  auto hex4 = [&](std::size_t at) -> int {
    if (at + 4 > in.size()) return -1;
    int v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      char c = in[k];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out.push_back(in[i]);
      continue;
    }
    if (in[i + 1] != 'u') {
      out.append(in, i, 2);
      ++i;
      continue;
    }
    int code = hex4(i + 2);
    if (code < 0) {  // not an escape we can read: leave it to the parser to refuse
      out.append(in, i, 2);
      ++i;
      continue;
    }
    bool high = code >= 0xD800 && code <= 0xDBFF;
    bool low = code >= 0xDC00 && code <= 0xDFFF;
    if (high && i + 11 < in.size() + 0 && in[i + 6] == '\\' && in[i + 7] == 'u') {
      int next = hex4(i + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(in, i, 12);
        i += 11;
        continue;
      }
    }
    if (high || low) {
      out += "\\ufffd";
    } else {
      out.append(in, i, 6);
    }
    // Five here and one from the loop step past the six characters of the escape.
    i += 5;
  }
  return out;
}

std::string too_large_text(std::string_view what, std::size_t size, std::size_t limit) {
  return fmt::format("{} is too large: {} bytes, at most {} MB are accepted", what, size, limit / (1024 * 1024));
}

std::expected<Message, std::string> parse_message(std::string_view json_text) {
  if (json_text.size() > MAX_MESSAGE_BYTES)
    return std::unexpected(too_large_text("the message", json_text.size(), MAX_MESSAGE_BYTES));
  // With exceptions turned off, a syntax error gives a discarded value, which must be tested
  // before use.
  auto value = nlohmann::json::parse(repair_json_text(json_text), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::unexpected(std::string("the message is not a command"));
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) return std::unexpected(std::string("the message names no command"));
  Message m{cmd->get<std::string>(), nullptr};
  if (auto args = value.find("args"); args != value.end()) m.args = std::move(*args);
  return m;
}

std::string json_dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reply_text(const commands::Outcome& outcome, std::string_view command) {
  if (!outcome) return json_dump(nlohmann::json{{"err", outcome.error()}});
  // Raw bytes have no place in a JSON reply, so the page gets an error in their stead.
  if (outcome->form == commands::Answer::Form::Bytes) {
    std::string name = utf8::lossy(command);
    return json_dump(nlohmann::json{{"err", name + " answers raw bytes: call it over the lane with invokeBytes"}});
  }
  // The text is spliced in unescaped, so it must already be JSON.
  return "{\"ok\":" + outcome->text() + "}";
}

std::expected<std::string, std::string> ipc_command(std::string_view address) {
  std::string path = address_path(address);
  if (path.starts_with('/')) path.erase(0, 1);
  // Tested after the slash is gone, so that "/" alone is refused too.
  if (path.empty()) return std::unexpected(std::string("the request names no command"));
  return utf8::lossy(path);
}

std::expected<IpcRequest, std::string> read_ipc_headers(
    std::span<const std::pair<std::string_view, std::string_view>> headers, std::string_view command) {
  IpcRequest out;
  for (const auto& [name, value] : headers) {
    std::string lower = utf8::lossy(name);
    // Changes ASCII letters only; the bytes of longer UTF-8 characters stay intact.
    for (auto& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (lower == "x-kinbolt-args") {
      if (value.size() > MAX_ARGS_HEADER_BYTES) {
        return std::unexpected(
            too_large_text("the arguments of " + utf8::lossy(command), value.size(), MAX_ARGS_HEADER_BYTES));
      }
      // If the header is repeated, the last one read wins.
      auto parsed = nlohmann::json::parse(repair_json_text(value), nullptr, false);
      if (parsed.is_discarded()) return std::unexpected("the arguments of " + utf8::lossy(command) + " are not JSON");
      out.args = std::move(parsed);
    } else if (lower.starts_with("x-")) {
      if (value.size() > MAX_HEADER_BYTES) {
        return std::unexpected(fmt::format("the header {} is too large: {} bytes, at most {} are accepted", lower,
                                           value.size(), MAX_HEADER_BYTES));
      }
      // Names that differ only in case share one entry, and the later value replaces the earlier.
      // Headers without the x- prefix are skipped without an error.
      out.headers[lower] = utf8::lossy(value);
    }
  }
  return out;
}

}  // namespace webshell::bridge
