#pragma once

#include <asio/awaitable.hpp>

#include "shell/app.hpp"

namespace kavro {

// One update check, a few seconds after start; its result goes nowhere.
asio::awaitable<void> check_update_on_startup(shell::AppHandle app);

}  // namespace kavro
