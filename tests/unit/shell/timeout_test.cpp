/*
 * Checks shell::with_timeout, which runs a task against a deadline and gives back an optional
 * holding the task's value, or nothing when the deadline wins. Each test runs the wrapped task
 * through run_on_pool on four threads, so the task and the deadline can complete on different
 * threads. The cases cover three situations: a task that has finished, a task still waiting when
 * the deadline fires, and a limit too large for the clock.
 */
#include "shell/timeout.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto limit = 20ms;

// Runs the task on a pool of several threads, as the run time does.
template <class T>
T run_on_pool(asio::awaitable<T> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  std::vector<std::jthread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { io.run(); });
  // Clearing the vector joins every jthread, so this returns only once io.run() has ended on all
  // four threads; done.get() then returns the task's value or rethrows its exception.
  workers.clear();
  return done.get();
}

asio::awaitable<int> quick() {
  co_return 1;
}

// Resumed before the deadline, it holds its thread until well after it, then finishes.
asio::awaitable<int> busy_past_the_deadline() {
  // The post suspends the coroutine once and resumes it from the context's queue, so the sleep
  // starts only after with_timeout has begun running it.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // 10 * limit is 200 ms, ten times the 20 ms deadline, and it blocks a pool thread without
  // letting the coroutine be cancelled.
  std::this_thread::sleep_for(10 * limit);
  co_return 2;
}

}  // namespace

TEST(WithTimeout, AFinishedTaskCountsEvenWhenTheDeadlineHasPassed) {
  struct Case {
    std::string name;
    std::function<asio::awaitable<int>()> task;
    int value;
  };
  const Case cases[] = {
      {"finished before the deadline", quick, 1},
      {"finished after the deadline, before it was looked at", busy_past_the_deadline, 2},
  };
  for (const auto& c : cases) {
    // The second row expects 2, not an empty result: a value that is ready when the outcome is
    // decided beats a deadline that expired meanwhile.
    EXPECT_EQ(run_on_pool(shell::with_timeout(limit, c.task())), c.value) << c.name;
  }
}

TEST(WithTimeout, APendingTaskIsCancelledAndHasEndedWhenTheDeadlineWins) {
  bool cancelled = false;
  bool ended = false;
  auto pending = [&]() -> asio::awaitable<int> {
    asio::steady_timer never(co_await asio::this_coro::executor, 1h);
    std::error_code error;
    // Only cancellation can resume this one-hour wait in the test's time; redirect_error turns the
    // abort into an error code instead of an exception, so the coroutine can record it and finish.
    co_await never.async_wait(asio::redirect_error(asio::use_awaitable, error));
    cancelled = error == asio::error::operation_aborted;
    ended = true;
    co_return 3;
  };
  auto check = [&]() -> asio::awaitable<std::pair<std::optional<int>, bool>> {
    auto outcome = co_await shell::with_timeout(limit, pending());
    // ended is read right after with_timeout returns, so the test proves with_timeout waits for
    // the cancelled task to finish, not merely that it asked it to stop.
    co_return std::pair{outcome, ended};
  };
  const auto [outcome, ended_on_return] = run_on_pool(check());
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_TRUE(ended_on_return);
  EXPECT_TRUE(cancelled);
}

TEST(WithTimeout, ALimitBeyondTheClocksRangeIsNoDeadline) {
  // Adding duration::max() to the current time would overflow the clock; the task's value is
  // expected, so such a limit behaves as no deadline.
  EXPECT_EQ(run_on_pool(shell::with_timeout(std::chrono::steady_clock::duration::max(), quick())),
            1);
}
