#pragma once

// A thread's name as the system keeps it, for the tests that read names back.

#include <windows.h>

#include <string>

#include "wide_text_windows.hpp"

// mingw-w64's headers do not declare it yet; its import library has it.
extern "C" __declspec(dllimport) HRESULT WINAPI
    GetThreadDescription(HANDLE thread, PWSTR* description);

// Empty when the thread has none or cannot be asked.
inline std::string thread_description(HANDLE thread) {
  std::string name;
  PWSTR description = nullptr;
  if (SUCCEEDED(GetThreadDescription(thread, &description))) {
    name = shell::platform::to_utf8(description);
    LocalFree(description);
  }
  return name;
}
