#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace shell {

// The asynchronous run time: a pool of worker threads running detached coroutine tasks.
class Runtime {
 public:
  explicit Runtime(unsigned worker_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return context_->get_executor(); }

  // Starts the task on a worker thread; nobody waits for it.
  void spawn_detached(asio::awaitable<void> task);

  // Stops the workers and destroys the tasks still pending, with whatever they hold.
  // Nothing may be spawned afterwards.
  void shutdown();

 private:
  friend struct RuntimeTestPeer;
  std::optional<asio::io_context> context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  // How many tasks have been spawned so far, for the tests.
  std::atomic<std::size_t> spawned_{0};
};

// Suspends the calling task for the duration.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace shell
