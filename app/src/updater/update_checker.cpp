#include "updater/update_checker.hpp"

namespace kavro {

asio::awaitable<void> check_update_on_startup(shell::AppHandle app) {
  (void)app;
  co_return;
}

asio::awaitable<void> check_for_updates(shell::CommandRequest request) {
  request.answer.reject("the update check is not available in this build");
  co_return;
}

}  // namespace kavro
