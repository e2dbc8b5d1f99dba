#pragma once

#include <string_view>

#include "shell/error.hpp"

namespace shell {

// Checks an RFC 3339 date and time ("date-time", strictly); the error says what is wrong.
Result<void> check_rfc3339(std::string_view text);

}  // namespace shell
