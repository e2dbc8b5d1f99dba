#include <windows.h>

#include <string>

#include "platform.hpp"

namespace shell::platform {
namespace {

// GetVersionEx reports what the program's manifest claims to support; the kernel's own call
// reports the system.
std::string windows_version() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return {};
  const auto get_version = reinterpret_cast<RtlGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!get_version || get_version(&info) != 0) return {};
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

}  // namespace

OsValues os_values() {
  return {"\r\n", "windows", "windows", "windows", windows_version(), "x86_64", "exe"};
}

UpdateTarget update_target() {
  return {"windows", "x86_64"};
}

}  // namespace shell::platform
