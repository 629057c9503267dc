/*
 * Turns a JSON value into a short phrase for an error text, echoing scalars and naming only the
 * kind of arrays and objects.
 */
#include "util/json_text.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "util/utf8.hpp"

namespace json_text {

std::string unexpected(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    // The library keeps non-negative parsed integers as unsigned, so values above the signed
    // 64-bit maximum print correctly.
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    // dump adds the quotes and escapes. The replace handler swaps invalid UTF-8 for U+FFFD, where
    // the default would throw.
    case nlohmann::json::value_t::string:
      // An echoed string is cut to a short prefix: a page's value can be megabytes long.
      return "string " + utf8::prefix(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

}  // namespace json_text
