#include "shell/plugins/opener.hpp"

#include <string>

#include "platform.hpp"
#include "shell/app.hpp"
#include "shell/plugins/plugins.hpp"

namespace shell {
namespace {

// Links meant for a new window go to the default browser; the window's own page never
// leaves the program. Listening on window in the bubble phase lets the page's own handlers
// cancel the click first.
constexpr std::string_view opener_script = R"JS(
  const invoke = internals.invoke;
  const external = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((n) => n instanceof HTMLAnchorElement);
    if (a && a.href && (a.target === "_blank" || e.ctrlKey || e.shiftKey) && external.includes(a.protocol)) {
      e.preventDefault();
      invoke("plugin:opener|open_url", { url: a.href });
    }
  });
)JS";

class Opener final : public Plugin {
 public:
  std::string_view name() const override { return plugin_name::opener; }
  std::string_view page_script() const override { return script_; }
  Result<void> initialize(const AppHandle& app, const nlohmann::json&) override {
    app.manage(std::make_shared<OpenerState>());
    return {};
  }

 private:
  const std::string script_ = page_script_with_internals(opener_script);
};

}  // namespace

Result<void> OpenerState::open_external_url(std::string_view url) const {
  return platform::open_url(url);
}

std::unique_ptr<Plugin> init_opener_plugin() {
  return std::make_unique<Opener>();
}

}  // namespace shell
