#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/commands.hpp"

namespace kavro {

// Takes `check_for_updates` into a task of its own and returns at once; declines every
// other name, which the gate then answers as not found.
bool dispatch_command(shell::CommandRequest& request);

// The secret store's key bytes for a password: its UTF-8 bytes, unchanged.
std::vector<std::uint8_t> secret_store_password_bytes(std::string_view password);

}  // namespace kavro
