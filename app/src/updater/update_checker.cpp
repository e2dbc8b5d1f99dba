#include "updater/update_checker.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "main/dispatch.hpp"
#include "shell/log.hpp"
#include "shell/runtime.hpp"
#include "shell/updater.hpp"

namespace kavro {

asio::awaitable<CheckResult> check_update(const shell::AppHandle& app) {
  auto updater = shell::obtain_updater(app);
  if (!updater) co_return shell::fail("updater init failed: " + updater.error().text);

  const auto log = shell::logger(updater_log_target);
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(co_await asio::this_coro::executor, check_deadline);
  // Whichever ends first wins; the loser is cancelled, which aborts a request in flight.
  auto outcome =
      co_await (updater->query_update_feed() || deadline.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) {
    SPDLOG_LOGGER_WARN(log, "updater check timed out after 5s");
    co_return shell::fail("timed out");
  }
  auto& query = std::get<0>(outcome);
  if (!query) {
    SPDLOG_LOGGER_WARN(log, "updater check failed: {}", query.error().text);
    co_return std::unexpected(query.error());
  }
  if (!*query) {
    SPDLOG_LOGGER_DEBUG(log, "no update available");
    co_return std::nullopt;
  }
  SPDLOG_LOGGER_INFO(log, "update available: {}", (*query)->version);
  co_return (*query)->version;
}

CheckAnswer answer_for(const CheckResult& result) {
  if (!result) return {false, result.error().text};
  if (!*result) return {true, "up-to-date"};
  return {true, "update available: " + **result};
}

asio::awaitable<void> check_update_on_startup(shell::AppHandle app) {
  co_await shell::sleep_for(startup_check_delay);
  (void)co_await check_update(app);
}

asio::awaitable<void> check_for_updates(shell::CommandRequest request) {
  auto app = shell::read_app_argument(request, check_for_updates_command);
  if (!app) {
    request.answer.reject(app.error().text);
    co_return;
  }
  const auto answer = answer_for(co_await check_update(*app));
  if (answer.resolved) {
    request.answer.resolve(answer.text);
  } else {
    request.answer.reject(answer.text);
  }
}

}  // namespace kavro
