#include "updater/update_checker.hpp"

namespace kavro {

asio::awaitable<void> check_update_on_startup(shell::AppHandle app) {
  (void)app;
  co_return;
}

}  // namespace kavro
