// One running copy per user session and identifier: a named mutex marks the running copy, and
// its hidden message window takes a later copy's hand-over as WM_COPYDATA.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "instance_guard.hpp"
#include "shell/handover.hpp"
#include "wide_text_windows.hpp"

namespace shell::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string last_error(const std::string& what) {
  return what + ": error " + std::to_string(GetLastError());
}

class WindowsGuard final : public InstanceGuard {
 public:
  WindowsGuard(UniqueHandle mutex, HandoverReceiver receiver)
      : mutex_(std::move(mutex)), receiver_(std::move(receiver)) {}

  ~WindowsGuard() override {
    if (window_) DestroyWindow(window_);
    if (!class_name_.empty()) UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  }

  // The reason when the window cannot be made.
  std::optional<std::string> open_window(const std::string& class_name_text,
                                         const std::string& title) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const std::wstring class_name = to_wide(class_name_text);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &WindowsGuard::procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = class_name.c_str();
    if (!RegisterClassExW(&window_class)) return last_error("cannot register " + class_name_text);
    class_name_ = class_name;
    // Hidden and zero-sized; a tool window that never activates stays off the taskbar and
    // never takes the focus.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, class_name.c_str(),
                              to_wide(title).c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              instance, this);
    if (!window_) return last_error("cannot create " + title);
    return std::nullopt;
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    } else if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    } else if (message == WM_COPYDATA) {
      auto* self = reinterpret_cast<WindowsGuard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // The system copied cbData bytes into this process; nothing past them is read. A text
      // longer than any start of ours can send is not a hand-over, as on Linux.
      if (self && data && data->dwData == handover_tag && data->cbData <= max_handover_bytes) {
        const auto* bytes = static_cast<const std::uint8_t*>(data->lpData);
        self->receiver_(bytes ? std::span(bytes, data->cbData) : std::span<const std::uint8_t>());
      }
      return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  UniqueHandle mutex_;
  HandoverReceiver receiver_;
  std::wstring class_name_;
  HWND window_ = nullptr;
};

}  // namespace

GuardClaim claim_instance(std::string_view identifier,
                          const std::function<std::string()>& handover_text,
                          HandoverReceiver receive, std::chrono::milliseconds time_limit) {
  const std::string base(identifier);
  const std::string guard_name = base + std::string(guard_suffix);
  const std::string class_name = base + std::string(channel_suffix);
  const std::string title = base + std::string(window_title_suffix);

  // No namespace prefix: the mutex, like the window, is seen in this user session only.
  UniqueHandle mutex(CreateMutexW(nullptr, TRUE, to_wide(guard_name).c_str()));
  const DWORD status = GetLastError();
  if (!mutex) return RunAlone{last_error("cannot create " + guard_name)};

  if (status == ERROR_ALREADY_EXISTS) {
    const HWND running = FindWindowW(to_wide(class_name).c_str(), to_wide(title).c_str());
    // Without a window to reach, this copy runs on its own, offering none either.
    if (!running) return RunAlone{"another copy holds " + guard_name + " but has no window"};
    const std::string text = handover_text();
    COPYDATASTRUCT data{};
    data.dwData = handover_tag;
    data.cbData = static_cast<DWORD>(text.size());
    data.lpData = const_cast<char*>(text.data());
    // Returns once the running copy's window procedure has handled it. A copy that is closing
    // or hung does not take it, and this one must not end as if it had.
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG, static_cast<UINT>(time_limit.count()), &answer))
      return RunAlone{last_error("the running copy did not take the hand-over")};
    return HandedOver{};
  }

  auto guard = std::make_unique<WindowsGuard>(std::move(mutex), std::move(receive));
  if (auto trouble = guard->open_window(class_name, title)) return RunAlone{*trouble};
  return guard;
}

}  // namespace shell::platform
