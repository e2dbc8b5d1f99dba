#pragma once

#include <string>

#include "platform.hpp"

namespace shell {

using platform::OsValues;

// The page script that publishes the values as a frozen, read-only window member.
std::string os_page_script(const OsValues& values);

}  // namespace shell
