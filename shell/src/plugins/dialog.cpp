#include "shell/plugins/plugins.hpp"

namespace shell {
namespace {

// The page's alert() and confirm() become dialog commands instead of WebKit's own dialogs.
// confirm() answers with a promise, which a page that does not await takes as confirmed.
constexpr std::string_view dialog_script = R"JS(
  const invoke = internals.invoke;
  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: String(message) });
  };
  window.confirm = async (message) =>
    await invoke("plugin:dialog|confirm", { message: String(message) });
)JS";

class Dialog final : public Plugin {
 public:
  std::string_view name() const override { return plugin_name::dialog; }
  std::string_view page_script() const override { return script_; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }

 private:
  const std::string script_ = page_script_with_internals(dialog_script);
};

}  // namespace

std::unique_ptr<Plugin> init_dialog_plugin() {
  return std::make_unique<Dialog>();
}

}  // namespace shell
