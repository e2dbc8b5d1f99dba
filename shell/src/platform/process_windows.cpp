/*
 * Process services built on Win32 and CNG. CommandLineToArgvW splits the command line, which is
 * then converted to UTF-8. GetModuleFileNameW gives the program's path, retried with a growing
 * buffer, and random bytes come from the system's preferred generator. The process start here only
 * names the main thread.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform.hpp"
#include "wide_text_windows.hpp"

namespace shell::platform {
namespace {

// CommandLineToArgvW returns one LocalAlloc block that holds both the pointer array and the
// strings, so a single LocalFree releases everything.
struct LocalFreeDeleter {
  void operator()(LPWSTR* block) const { LocalFree(block); }
};

}  // namespace

void prepare_process_start() {
  set_current_thread_name("main");
}

std::vector<std::string> process_arguments() {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreeDeleter> split(
      CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  if (!split) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(to_utf8(split.get()[i]));
  return arguments;
}

std::optional<std::filesystem::path> executable_path() {
  // Long paths exceed MAX_PATH; grow until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A length equal to the buffer size means the name was cut short. A 300-character path in 260
    // units returns 260, so the buffer doubles to 520 and the call repeats.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> working_directory() {
  // Called with no buffer, the function returns the size needed including the NUL. The second call
  // returns the length without it, so a result at or above size means the directory changed in
  // between.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring buffer(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, buffer.data());
  if (length == 0 || length >= size) return std::nullopt;
  buffer.resize(length);
  return to_utf8_strict(buffer);
}

void set_environment_variable(std::string_view name, const std::filesystem::path& value) {
  SetEnvironmentVariableW(to_wide(name).c_str(), value.wstring().c_str());
}

void fill_random(std::span<std::uint8_t> bytes) {
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    std::fprintf(stderr, "the system's random number generator is unavailable\n");
    std::abort();
  }
}

}  // namespace shell::platform
