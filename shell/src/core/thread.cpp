/*
 * Wraps a platform thread that starts under a given name and stack size in a heap-held State.
 * spawn passes on the platform error when the start fails. The destructor joins while state_ is
 * set.
 */
#include "shell/thread.hpp"

#include "platform.hpp"

namespace shell {

struct NamedThread::State {
  std::unique_ptr<platform::Thread> thread;
};

void prepare_process_start() {
  platform::prepare_process_start();
}

void set_current_thread_name(std::string_view name) {
  platform::set_current_thread_name(name);
}

Result<NamedThread> NamedThread::spawn(std::string_view name, std::size_t stack_size,
                                       std::function<void()> work) {
  auto thread = platform::start_thread(name, stack_size, std::move(work));
  if (!thread) return std::unexpected(thread.error());
  return NamedThread(std::make_unique<State>(State{std::move(*thread)}));
}

NamedThread::NamedThread(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from NamedThread holds a null state_, so its destructor and join do nothing.
NamedThread::NamedThread(NamedThread&&) noexcept = default;

NamedThread::~NamedThread() {
  if (state_) join();
}

void NamedThread::join() {
  if (state_) state_->thread->join();
}

}  // namespace shell
