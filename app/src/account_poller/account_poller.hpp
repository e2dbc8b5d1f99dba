#pragma once

#include <asio/awaitable.hpp>

#include "shell/app.hpp"

namespace kavro {

// Polls the account endpoint for the rest of the run.
asio::awaitable<void> run_account_poll(shell::AppHandle app);

}  // namespace kavro
