#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace shell {

// The JSON text of a value that may hold bytes that are not UTF-8 (an error text quoting a
// server's body, say): those are replaced, so writing it never fails.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace shell
