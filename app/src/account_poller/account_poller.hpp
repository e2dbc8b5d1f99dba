#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/http.hpp"

namespace kavro {

inline constexpr std::string_view account_endpoint_path = "/api/v1/desktop/me";
inline constexpr std::chrono::seconds poll_pause{30};
inline constexpr std::chrono::seconds poll_timeout{8};
inline constexpr std::string_view poller_log_target = "kavro_desktop::account_poller";

// The last decoded unread count, and whether one was decoded at all. Two separate atomics,
// each replaced by its own exchange: only the poller touches them.
struct UnreadCounter {
  std::atomic<std::int64_t> last_unread_count{-1};
  std::atomic<bool> unread_count_seen{false};
};

// The process's counter, which starts afresh with every run.
extern UnreadCounter unread_counter;

// Records `count` and returns by how much it rose over a previous, non-negative count; none
// when there is nothing to tell (the first count only primes the counter).
std::optional<std::int64_t> record_unread_count(UnreadCounter& counter, std::int64_t count);

// "اعلان جدید در Kavro" for one, "<n> اعلان جدید در Kavro" for more.
std::string notification_body(std::int64_t rise);

// Where a poll's news goes: the desktop notification, then the page event.
struct PollOutlets {
  std::function<shell::Result<void>(const std::string& title, const std::string& body)> notify;
  std::function<void(std::int64_t total)> emit;
};

// One poll's outcome: a response or the send failure.
void handle_poll_result(const shell::Result<shell::HttpResponse>& result, UnreadCounter& counter,
                        const PollOutlets& outlets);

// Polls the account endpoint every 30 seconds for the rest of the run.
asio::awaitable<void> run_account_poll(shell::AppHandle app);

}  // namespace kavro
