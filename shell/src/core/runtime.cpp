/*
 * Runs asio coroutines on a pool of worker threads that share one io context. spawn_detached
 * queues a task and reports its exception on stderr. shutdown, which the destructor also calls,
 * drops the work guard, stops and joins the workers, then destroys the context.
 */
#include "shell/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <exception>

#include "shell/thread.hpp"

namespace shell {

Runtime::Runtime(unsigned worker_threads) {
  context_.emplace();
  // Without the guard, each worker's run() would return as soon as the queue was empty.
  work_.emplace(asio::make_work_guard(*context_));
  for (unsigned i = 0; i < worker_threads; ++i) {
    workers_.emplace_back([this] {
      set_current_thread_name("shell-worker");
      context_->run();
    });
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn_detached(asio::awaitable<void> task) {
  // Once shutdown has reset the context, the task is dropped without running.
  if (!context_) return;
  ++spawned_;
  asio::co_spawn(*context_, std::move(task), [](std::exception_ptr failure) {
    // A task that throws ends alone; the rest of the program runs on.
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "background task failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "background task failed\n");
    }
  });
}

void Runtime::shutdown() {
  if (!context_) return;
  // The context is reset only after every worker is joined, so no thread is still inside run()
  // when it goes.
  work_.reset();
  context_->stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  context_.reset();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace shell
