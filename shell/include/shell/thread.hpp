#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

// An operating-system thread with a name and a stack size of the caller's choosing.
class NamedThread {
 public:
  // Fails with the operating system's description when it refuses the thread.
  static Result<NamedThread> spawn(std::string_view name, std::size_t stack_size,
                                   std::function<void()> work);
  NamedThread(NamedThread&&) noexcept;
  // Assigning over a running thread would free what it runs on.
  NamedThread& operator=(NamedThread&&) = delete;
  ~NamedThread();  // joins when not yet joined

  void join();

 private:
  struct State;
  explicit NamedThread(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Readies the process before anything else runs, on its main thread: on Windows the thread is
// named "main"; on Linux it keeps the program's name (the one ps and top show), and a peer that
// hangs up mid-write (a service, a second copy) ends that write, not the process.
void prepare_process_start();

// Names the calling thread; the system keeps what fits (15 bytes on Linux, all on Windows).
void set_current_thread_name(std::string_view name);

}  // namespace shell
