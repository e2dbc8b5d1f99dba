/*
 * Threads are built on CreateThread. start_thread makes a WindowsThread, start creates the thread
 * with its stack reserve, and the new thread names itself before running the work. join waits on
 * the handle and closes it, and the destructor joins, so the object outlives the thread. A refused
 * thread fails with the system's own message text.
 */
#include <windows.h>

#include "platform.hpp"
#include "wide_text_windows.hpp"

// mingw-w64's headers do not declare it yet; its import library has it.
extern "C" __declspec(dllimport) HRESULT WINAPI
    SetThreadDescription(HANDLE thread, PCWSTR description);

namespace shell::platform {
namespace {

class WindowsThread final : public Thread {
 public:
  WindowsThread(std::string_view name, std::function<void()> work)
      : name_(name), work_(std::move(work)) {}
  // Joining here is needed because run reads name_ and work_ through this object until the work
  // ends.
  ~WindowsThread() override { join(); }

  Result<void> start(std::size_t stack_size) {
    // The size is the reserve, not the first commit, as for the main thread's stack.
    handle_ = CreateThread(nullptr, stack_size, &WindowsThread::run, this,
                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!handle_) return fail(system_message(GetLastError()));
    return {};
  }

  void join() override {
    // A null handle means the thread never started or was already joined, so a second join does
    // nothing.
    if (!handle_) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

  // FormatMessageW allocates the text itself and stores its address through the cast argument. The
  // trailing line break is stripped, and a code with no text gives, say, "error 5000".
  static std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // length counts the characters written. With no text it is 0, so the message is empty and the
    // numeric form is used.
    std::wstring message(text ? text : L"", length);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
      message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : to_utf8(message);
  }

 private:
  static DWORD WINAPI run(void* raw) {
    auto* self = static_cast<WindowsThread*>(raw);
    set_current_thread_name(self->name_);
    self->work_();
    return 0;
  }

  HANDLE handle_ = nullptr;
  std::string name_;
  std::function<void()> work_;
};

}  // namespace

void set_current_thread_name(std::string_view name) {
  // The name is converted to UTF-16 and passed whole, with none of the 15-byte cut made on Linux.
  SetThreadDescription(GetCurrentThread(), to_wide(name).c_str());
}

Result<std::unique_ptr<Thread>> start_thread(std::string_view name, std::size_t stack_size,
                                             std::function<void()> work) {
  auto thread = std::make_unique<WindowsThread>(name, std::move(work));
  if (auto started = thread->start(stack_size); !started) return std::unexpected(started.error());
  return thread;
}

}  // namespace shell::platform
