// A program on the real single-instance plugin, driven by the hand-over test. The mode comes
// from KAVRO_PROBE_MODE so that the command line stays the test's own:
//   (unset)     a copy of a program: the first one holds the guard and prints every hand-over
//               as a JSON line; it ends after one whose last argument is "quit"
//   record      holds the guard's objects with a window of its own that prints the raw
//               WM_COPYDATA it gets (tag, size, bytes in hex), then ends
//   send        sends the running copy one WM_COPYDATA, tag KAVRO_PROBE_TAG (decimal) and the
//               bytes KAVRO_PROBE_BYTES (hex), then ends
//   mutex-only  holds the mutex without a window until its standard input ends
// The identifier comes from KAVRO_PROBE_ID. "ready" is printed once the probe is in place.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "instance_guard.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/plugins/plugins.hpp"
#include "wide_text_windows.hpp"

namespace {

using shell::platform::to_wide;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The event loop of a Windows program without a web view: messages for the thread's windows
// (the plugin's among them) and posted tasks.
class MessageLoopBackend final : public shell::Backend {
 public:
  shell::Result<void> create_event_loop(const shell::BackendSettings&) override {
    thread_ = GetCurrentThreadId();
    return {};
  }
  shell::AssetOrigin asset_origin() const override {
    return {shell::AssetOrigin::Form::http_localhost, "http://kavro.localhost"};
  }
  std::string_view page_bridge_function() const override { return "__probeBridge"; }
  void set_asset_handler(shell::AssetHandler) override {}
  void set_page_message_handler(shell::PageMessageHandler) override {}
  shell::Result<void> create_window(const shell::WindowSpec&, shell::NavigationHandler) override {
    return shell::fail("no windows here");
  }
  bool has_window(std::string_view) const override { return false; }
  shell::Result<void> window_request(std::string_view, shell::WindowRequest) override {
    return shell::fail("no windows here");
  }
  std::optional<std::string> window_url(std::string_view) const override { return std::nullopt; }
  void evaluate_script(std::string_view, std::string) override {}
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    PostThreadMessageW(thread_, WM_APP, 0, 0);
  }
  bool is_main_thread() const override { return GetCurrentThreadId() == thread_; }
  void run(std::function<void()> on_ready) override {
    on_ready();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.hwnd == nullptr && message.message == WM_APP) run_tasks();
      DispatchMessageW(&message);
    }
  }
  void quit() override { PostQuitMessage(0); }

 private:
  void run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  DWORD thread_ = 0;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

int run_copy(const std::string& identifier) {
  static const shell::EmbeddedAssetTable no_assets({}, {}, {});
  shell::AppContext context;
  context.config.identifier = identifier;
  context.assets = std::make_unique<shell::EmbeddedAssetTable>(no_assets);

  shell::AppBuilder builder([] { return std::make_unique<MessageLoopBackend>(); });
  builder.plugin(shell::init_single_instance_plugin(
      [](const shell::AppHandle&, std::vector<std::string> arguments, std::string directory) {
        const bool last = !arguments.empty() && arguments.back() == "quit";
        say(nlohmann::json{{"directory", directory}, {"arguments", arguments}}.dump());
        if (last) PostQuitMessage(0);
      }));
  builder.setup([](const shell::AppHandle&) -> shell::Result<void> {
    say("ready");
    return {};
  });
  auto app = std::move(builder).build(std::move(context));
  if (!app) {
    say("failed: " + app.error().text);
    return 101;
  }
  // The loop ends on "quit"; the exit code tells the test that it was this copy that ended.
  std::move(*app).run();
  return 3;
}

std::string hex(const void* data, std::size_t size) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<const unsigned char*>(data)[i]);
    text += digits;
  }
  return text;
}

LRESULT CALLBACK record_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    say(nlohmann::json{
        {"tag", data->dwData}, {"size", data->cbData}, {"bytes", hex(data->lpData, data->cbData)}}
            .dump());
    PostQuitMessage(0);
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The system objects the plugin makes for an identifier.
struct Names {
  std::string guard;
  std::string receiver;
  std::string title;
};

Names names_of(const std::string& identifier) {
  using namespace shell::platform;
  return {identifier + std::string(guard_suffix), identifier + std::string(channel_suffix),
          identifier + std::string(window_title_suffix)};
}

int run_recorder(const Names& names) {
  CreateMutexW(nullptr, TRUE, to_wide(names.guard).c_str());
  const std::wstring class_name = to_wide(names.receiver);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = record_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name.c_str();
  RegisterClassExW(&window_class);
  if (!CreateWindowExW(0, class_name.c_str(), to_wide(names.title).c_str(), WS_POPUP, 0, 0, 0, 0,
                       nullptr, nullptr, window_class.hInstance, nullptr)) {
    say("failed: no window");
    return 1;
  }
  say("ready");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

int send_message(const Names& names) {
  const HWND running = FindWindowW(to_wide(names.receiver).c_str(), to_wide(names.title).c_str());
  if (!running) {
    say("failed: no running copy");
    return 1;
  }
  const std::string digits = environment("KAVRO_PROBE_BYTES");
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  COPYDATASTRUCT data{std::stoul(environment("KAVRO_PROBE_TAG")), static_cast<DWORD>(bytes.size()),
                      bytes.data()};
  SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  say("sent");
  return 0;
}

int hold_mutex_only(const Names& names) {
  CreateMutexW(nullptr, TRUE, to_wide(names.guard).c_str());
  say("ready");
  char buffer[64];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read)
    ;
  return 0;
}

}  // namespace

int main() {
  const std::string identifier = environment("KAVRO_PROBE_ID");
  const std::string mode = environment("KAVRO_PROBE_MODE");
  const auto names = names_of(identifier);
  if (identifier.empty()) return 2;
  if (mode.empty()) return run_copy(identifier);
  if (mode == "record") return run_recorder(names);
  if (mode == "send") return send_message(names);
  if (mode == "mutex-only") return hold_mutex_only(names);
  return 2;
}
