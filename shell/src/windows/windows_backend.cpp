// The Windows backend of this build. Its web view would be WebView2, whose runtime and SDK
// cannot be had here, so the event loop is never created and start-up stops with the reason.
// Everything the shell does before that (context thread, runtime folder) runs as on Windows.

#include <string_view>

#include "native_backend.hpp"
#include "shell/backend.hpp"

namespace shell {
namespace {

constexpr std::string_view unavailable = "the WebView2 runtime is not available in this build";

class WindowsBackend final : public Backend {
 public:
  Result<void> create_event_loop(const BackendSettings&) override {
    return fail(std::string(unavailable));
  }
  AssetOrigin asset_origin() const override {
    return {AssetOrigin::Form::http_localhost, "http://kavro.localhost"};
  }
  // No page ever runs here; the name only keeps the core's page script well formed.
  std::string_view page_bridge_function() const override { return "__kavroNoBridge"; }
  void set_asset_handler(AssetHandler) override {}
  void set_page_message_handler(PageMessageHandler) override {}
  Result<void> create_window(const WindowSpec&, NavigationHandler) override {
    return fail(std::string(unavailable));
  }
  bool has_window(std::string_view) const override { return false; }
  Result<void> window_request(std::string_view, WindowRequest) override {
    return fail(std::string(unavailable));
  }
  std::optional<std::string> window_url(std::string_view) const override { return std::nullopt; }
  void evaluate_script(std::string_view, std::string) override {}
  void post(std::function<void()>) override {}
  bool is_main_thread() const override { return true; }
  void run(std::function<void()>) override {}
  void quit() override {}
};

}  // namespace

AppBuilder new_app_builder() {
  return AppBuilder([] { return std::make_unique<WindowsBackend>(); });
}

}  // namespace shell
