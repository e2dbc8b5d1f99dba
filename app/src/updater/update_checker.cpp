/*
 * Runs update checks against the updater plugin's feed under a deadline and turns each outcome
 * into a logged result. The result is used both by a start-up check, which drops it, and by the
 * page command, which answers the page from it.
 */
#include "updater/update_checker.hpp"

#include "shell/log.hpp"
#include "shell/plugins/updater.hpp"
#include "shell/runtime.hpp"
#include "shell/timeout.hpp"

namespace kavro {

asio::awaitable<CheckResult> check_update(const shell::AppHandle& app) {
  auto updater = shell::obtain_updater(app);
  if (!updater) co_return shell::fail("updater init failed: " + updater.error().text);

  const auto log = shell::logger(updater_log_target);
  // A query still pending at the deadline is cancelled, which aborts its request in flight.
  auto outcome = co_await shell::with_timeout(check_deadline, updater->query_update_feed());
  if (!outcome) {
    // The log text states the deadline in seconds, so keep it in step with check_deadline.
    SPDLOG_LOGGER_WARN(log, "updater check timed out after 5s");
    co_return shell::fail("timed out");
  }
  auto& query = *outcome;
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
  // For a version "2.1.0" the page receives "update available: 2.1.0".
  return {true, "update available: " + **result};
}

asio::awaitable<void> check_update_on_startup(shell::AppHandle app) {
  co_await shell::sleep_for(startup_check_delay);
  (void)co_await check_update(app);
}

asio::awaitable<void> check_for_updates(shell::CommandRequest request) {
  // The request was moved into this task, so the handle is read from it again, and every path
  // below answers the request exactly once.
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
