#pragma once

// The operating-system services the shell's core and plugins use. Each platform has one
// source file per service (`*_linux.cpp`, `*_windows.cpp`); the build picks the set.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace shell::platform {

// What the process start does before the program runs (see shell::prepare_process_start).
void prepare_process_start();

// The process's command line as UTF-8, the program's path first, as it was written.
std::vector<std::string> process_arguments();

// The running program file; none when the system cannot say.
std::optional<std::filesystem::path> executable_path();

// The working directory as the system spells it (converted to UTF-8 where the system's own
// form is UTF-16); none when it cannot be read.
std::optional<std::string> working_directory();

// Sets the variable for this process and the processes it starts.
void set_environment_variable(std::string_view name, const std::filesystem::path& value);

// Fills the buffer from the system's cryptographic random source; a source that fails ends
// the process, since nothing keyed by its output could be trusted.
void fill_random(std::span<std::uint8_t> bytes);

// Names the calling thread; the system keeps what fits (15 bytes on Linux).
void set_current_thread_name(std::string_view name);

// A started thread: join() waits for its work to end.
class Thread {
 public:
  virtual ~Thread() = default;
  virtual void join() = 0;
};

// Starts `work` on a new thread whose stack reserve is `stack_size` bytes, named `name`
// before the work runs. Fails with the system's description when it refuses the thread.
Result<std::unique_ptr<Thread>> start_thread(std::string_view name, std::size_t stack_size,
                                             std::function<void()> work);

// Hands the URL to the system's default handler for its scheme: no shell and no command line
// take part, so nothing in the URL can run as a command.
Result<void> open_url(std::string_view url);

// The desktop's notification service. enqueue() returns at once: the caller never waits for
// the desktop. It fails when the service has already been found unreachable.
class NotificationBus {
 public:
  virtual ~NotificationBus() = default;
  virtual Result<void> enqueue(std::string title, std::string body) = 0;
};
// Receives, on the bus's own thread, what went wrong after enqueue() had returned.
using NotificationWarning = std::function<void(const std::string& text)>;
std::unique_ptr<NotificationBus> open_notification_bus(std::string app_name, std::string app_icon,
                                                       NotificationWarning warn);

// What the os plugin tells pages about the machine.
struct OsValues {
  std::string eol;
  std::string os_type;
  std::string platform;
  std::string family;
  std::string version;
  std::string arch;
  std::string exe_extension;
};
OsValues os_values();

// How the update feed names this program's downloads ("windows" and "x86_64" form
// "windows-x86_64").
struct UpdateTarget {
  std::string_view os;
  std::string_view arch;
};
UpdateTarget update_target();

}  // namespace shell::platform
