#include "virtual_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "file_descriptor.hpp"

namespace testing_support {
namespace {

// A busy machine can take its time to start a server; a stuck one is given up on.
constexpr std::chrono::seconds start_deadline{60};

// The descriptor on which a server writes the line that says it is ready.
constexpr int ready_fd = 3;

// Starts `argv` with the pipe's write end as `ready_fd` and returns the first line the server
// writes there, or none when it wrote none before the deadline. The child gets SIGTERM when
// this thread ends, so it goes with the test process however that ends.
std::optional<std::string> start_server(const std::vector<std::string>& argv) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  shell::FileDescriptor read_end(ends[0]), write_end(ends[1]);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    if (write_end.get() == ready_fd) {
      if (::fcntl(ready_fd, F_SETFD, 0) != 0) ::_exit(127);
    } else if (::dup2(write_end.get(), ready_fd) < 0) {
      ::_exit(127);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  write_end = shell::FileDescriptor();

  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + start_deadline;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd readable{read_end.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t got = ::read(read_end.get(), chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;  // it ended without saying it was ready
    line.append(chunk, static_cast<std::size_t>(got));
  }
  line.resize(line.find('\n'));
  return line;
}

// A bus that only this process knows: no service files, so nothing of the user's is activated.
std::string write_bus_config(const std::filesystem::path& folder) {
  const auto config = folder / "session-bus.conf";
  std::ofstream(config)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
      << (folder / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  return config.string();
}

bool start() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  if (!runtime) {
    ADD_FAILURE() << "XDG_RUNTIME_DIR is not set; the test session folders are missing";
    return false;
  }
  // Xvfb takes the first display number whose lock it can make, so parallel tests never share.
  const auto display = start_server({"Xvfb", "-displayfd", std::to_string(ready_fd), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp"});
  if (!display || display->empty()) {
    ADD_FAILURE() << "Xvfb did not start";
    return false;
  }
  const auto bus =
      start_server({"dbus-daemon", "--nofork", "--config-file=" + write_bus_config(runtime),
                    "--print-address=" + std::to_string(ready_fd)});
  if (!bus || bus->empty()) {
    ADD_FAILURE() << "the session bus did not start";
    return false;
  }
  ::setenv("DISPLAY", (":" + *display).c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
  // Nothing of the user's settings, and no accessibility bus to look for.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return true;
}

}  // namespace

void start_virtual_session() {
  static const bool started = start();
  ASSERT_TRUE(started) << "the virtual display or session bus is missing";
}

}  // namespace testing_support
