// How the strict readers name a JSON value that is not what they expected, in the words
// their error texts use ("integer `5`", "string \"x\"", "sequence", "map").
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace json_text {

std::string unexpected(const nlohmann::json& value);

}  // namespace json_text
