#pragma once

#include <string>
#include <string_view>

namespace shell {

// A fresh invoke key from the system's CSPRNG.
std::string generate_invoke_key();

// Both texts of the same length and bytes, compared without an early exit.
bool keys_match(std::string_view expected, std::string_view given);

}  // namespace shell
