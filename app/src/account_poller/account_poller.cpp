#include "account_poller/account_poller.hpp"

namespace kavro {

asio::awaitable<void> run_account_poll(shell::AppHandle app) {
  (void)app;
  co_return;
}

}  // namespace kavro
