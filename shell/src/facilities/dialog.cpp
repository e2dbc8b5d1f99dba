#include "shell/facilities/plugins.hpp"

namespace shell {
namespace {

// The page's alert() and confirm() become dialog commands instead of WebKit's own dialogs.
// confirm() answers with a promise, which a page that does not await takes as confirmed.
constexpr std::string_view dialog_script = R"JS((() => {
  const internals = window.__KAVRO_SHELL_INTERNALS__;
  if (!internals) return;
  const invoke = internals.invoke;
  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: String(message) });
  };
  window.confirm = async (message) =>
    await invoke("plugin:dialog|confirm", { message: String(message) });
})();
)JS";

class Dialog final : public Plugin {
 public:
  std::string_view name() const override { return facility_names::dialog; }
  std::string_view page_script() const override { return dialog_script; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }
};

}  // namespace

std::unique_ptr<Plugin> init_dialog_plugin() {
  return std::make_unique<Dialog>();
}

}  // namespace shell
