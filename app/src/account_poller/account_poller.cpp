#include "account_poller/account_poller.hpp"

#include <cstdio>

#include "account_poller/me_response.hpp"
#include "app_config.hpp"
#include "shell/log.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/runtime.hpp"

namespace kavro {
namespace {

constexpr std::string_view notification_title = "Kavro";
constexpr std::string_view one_notification_text = "اعلان جدید در Kavro";
constexpr std::string_view event_name = "notifications-arrived";

constexpr long unauthorized = 401;

}  // namespace

UnreadCounter unread_counter;

std::optional<std::int64_t> record_unread_count(UnreadCounter& counter, std::int64_t count) {
  const std::int64_t previous = counter.last_unread_count.exchange(count);
  const bool seen = counter.unread_count_seen.exchange(true);
  if (!seen || previous < 0 || count <= previous) return std::nullopt;
  return count - previous;
}

std::string notification_body(std::int64_t rise) {
  if (rise == 1) return std::string(one_notification_text);
  return std::to_string(rise) + " " + std::string(one_notification_text);
}

void handle_poll_result(const shell::Result<shell::HttpResponse>& result, UnreadCounter& counter,
                        const PollOutlets& outlets) {
  const auto log = shell::logger(poller_log_target);
  if (!result) {
    SPDLOG_LOGGER_WARN(log, "desktop/me poll failed: {}", result.error().text);
    return;
  }
  if (result->status == unauthorized) {
    SPDLOG_LOGGER_DEBUG(log, "not authenticated yet (401)");
    return;
  }
  // Whatever the status, a body that reads as the record is used; anything else is dropped.
  if (!result->body) return;
  auto record = parse_me_response(*result->body);
  if (!record || !record->notifications) return;

  const std::int64_t count = record->notifications->unread;
  const auto rise = record_unread_count(counter, count);
  if (!rise) return;
  if (auto shown = outlets.notify(std::string(notification_title), notification_body(*rise));
      !shown)
    SPDLOG_LOGGER_WARN(log, "native notification failed: {}", shown.error().text);
  outlets.emit(count);
}

asio::awaitable<void> run_account_poll(shell::AppHandle app) {
  shell::HttpClientOptions options;
  options.user_agent = config::desktop_user_agent();
  options.total_timeout = poll_timeout;
  options.cookie_store = true;
  options.default_headers = {"Accept: */*"};
  // Its body is never used, so a stalled one must not hold the poll.
  options.statuses_ending_at_head = {unauthorized};
  auto client = shell::HttpClient::build(std::move(options));
  if (!client) {
    std::fprintf(stderr, "the account poller stopped: building its HTTP client failed: %s\n",
                 client.error().text.c_str());
    co_return;
  }

  const PollOutlets outlets{
      [&](const std::string& title, const std::string& body) -> shell::Result<void> {
        auto notifications = app.try_state<shell::NotificationState>();
        if (!notifications) return shell::fail("the notification plugin is not registered");
        return notifications->show(title, body);
      },
      [&](std::int64_t total) { (void)app.emit(event_name, total); },
  };
  const std::string url = config::service_url(account_endpoint_path);
  while (true) {
    auto result = co_await client->get(url);
    handle_poll_result(result, unread_counter, outlets);
    co_await shell::sleep_for(poll_pause);
  }
}

}  // namespace kavro
