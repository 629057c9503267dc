#include "util/json_text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace json_text {

std::string unexpected(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

}  // namespace json_text
