#pragma once

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "support/http_test_server.hpp"

namespace testing_support {

// A deadline for a race against a request that never answers. A fixed time can pass before a
// loaded machine has even sent the request; this one passes once the server holds it, so the
// race is decided the same way however slowly the request got there.
inline asio::awaitable<void> until_received(const HttpTestServer& server) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (server.requests().empty()) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace testing_support
