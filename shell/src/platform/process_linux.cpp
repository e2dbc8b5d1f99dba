/*
 * Process services read from /proc and the kernel. The arguments come from /proc/self/cmdline
 * split at NULs, the program's path from the /proc/self/exe link, and random bytes from getrandom
 * in a loop. None of the functions keeps state between calls.
 */
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform.hpp"

namespace shell::platform {

void prepare_process_start() {
  // A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Each argument ends in a NUL, so "a\0b\0" gives "a" and "b". A missing last NUL still yields
  // the tail, and an unreadable file gives an empty list.
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::optional<std::string> working_directory() {
  std::error_code error;
  const auto directory = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return directory.string();
}

void set_environment_variable(std::string_view name, const std::filesystem::path& value) {
  ::setenv(std::string(name).c_str(), value.c_str(), 1);
}

void fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or be interrupted by a signal. The loop goes on from
  // the count filled so far and retries on EINTR.
  while (filled < bytes.size()) {
    const auto n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "the system's random number generator is unavailable\n");
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace shell::platform
