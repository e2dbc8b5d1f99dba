// Runs a program under the debugging interface and, each time one of its threads other than
// the first ends, prints the first thread's name as a JSON line; last the program's exit code.
// A thread's own name is gone by the time its end is reported, so only the first thread's,
// still running then, can be read from outside.

#include <windows.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "thread_description.hpp"

namespace {

void say(const nlohmann::json& line) {
  std::puts(line.dump().c_str());
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  std::wstring command_line = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                      DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &process))
    return 1;
  HANDLE first_thread = nullptr;
  DEBUG_EVENT event;
  while (WaitForDebugEvent(&event, INFINITE)) {
    DWORD handling = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        first_thread = event.u.CreateProcessInfo.hThread;
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXIT_THREAD_DEBUG_EVENT:
        say({{"main", thread_description(first_thread)}});
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's breakpoint is ours to pass over; everything else is the program's.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          handling = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        say({{"exit", event.u.ExitProcess.dwExitCode}});
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return 0;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, handling);
  }
  return 1;
}
