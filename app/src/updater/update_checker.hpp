#pragma once

#include <asio/awaitable.hpp>

#include "shell/app.hpp"
#include "shell/commands.hpp"

namespace kavro {

// One update check, a few seconds after start; its result goes nowhere.
asio::awaitable<void> check_update_on_startup(shell::AppHandle app);

// The page command: answers "up-to-date" or "update available: " + version, or rejects with
// the check's error text.
asio::awaitable<void> check_for_updates(shell::CommandRequest request);

}  // namespace kavro
