#pragma once

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

namespace shell {

namespace timeout_detail {

using Clock = std::chrono::steady_clock;

inline Clock::time_point deadline_after(Clock::duration limit) {
  const auto now = Clock::now();
  // A deadline beyond the clock's range is never reached.
  if (limit > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + limit;
}

// Runs on a strand of its own: the task, the deadline and this frame are never resumed at once,
// so which came first has one answer.
template <class T>
asio::awaitable<std::optional<T>> race(Clock::time_point deadline, asio::awaitable<T> task) {
  const auto strand = co_await asio::this_coro::executor;
  asio::steady_timer wake(strand, deadline);
  asio::cancellation_signal abandon;
  std::optional<T> outcome;
  std::exception_ptr failure;
  bool ended = false;
  asio::co_spawn(
      strand, std::move(task),
      asio::bind_cancellation_slot(abandon.slot(), [&](std::exception_ptr error, T value) {
        ended = true;
        failure = error;
        if (!error) outcome.emplace(std::move(value));
        wake.cancel();
      }));
  std::error_code ignored;
  if (!ended) co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  // The deadline is due, but what was queued before it goes first: a task that has finished
  // by then counts.
  if (!ended) co_await asio::post(strand, asio::use_awaitable);
  if (ended) {
    if (failure) std::rethrow_exception(failure);
    co_return outcome;
  }
  abandon.emit(asio::cancellation_type::terminal);
  // The task refers to this frame, which must outlive it.
  while (!ended) {
    wake.expires_at(Clock::time_point::max());
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_return std::nullopt;
}

}  // namespace timeout_detail

// The task's outcome, or none when the deadline, `limit` from now, came first. A task that has
// finished when the deadline is looked at counts, even if the deadline has passed by then. A
// task still pending is cancelled, and has ended when this returns. The limit may be too large
// to reach.
template <class T>
asio::awaitable<std::optional<T>> with_timeout(std::chrono::steady_clock::duration limit,
                                               asio::awaitable<T> task) {
  const auto deadline = timeout_detail::deadline_after(limit);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, timeout_detail::race(deadline, std::move(task)),
                                    asio::use_awaitable);
}

}  // namespace shell
