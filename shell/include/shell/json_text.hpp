#pragma once

// The texts with which the JSON readers refuse a document, so that every reader words a value it
// did not expect in the same way: "invalid type: string \"a\", expected i64".

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"", "sequence",
// "map".
std::string describe_json(const nlohmann::json& value);

// A text in double quotes, with escapes for quotes, backslashes and the code points that do not
// print (controls, format characters, separators, combining marks), such as \0 and \u{200b}.
std::string quoted_text(std::string_view text);

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);
std::string invalid_value_text(const nlohmann::json& found, std::string_view expected);

}  // namespace shell
