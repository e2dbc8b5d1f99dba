#include "shell/facilities.hpp"

namespace shell {
namespace {

// The page's Notification class sends notify commands. Its permission turns "denied" right after
// the script has run, without asking the native side: no grant admits the facility's commands.
constexpr std::string_view notification_script = R"JS((() => {
  const internals = window.__KAVRO_SHELL_INTERNALS__;
  if (!internals) return;
  const invoke = internals.invoke;
  let permission = "default";
  class Notification {
    constructor(title, options) {
      invoke("plugin:notification|notify", { options: { title, ...options } });
    }
    static requestPermission() {
      return invoke("plugin:notification|request_permission");
    }
  }
  Object.defineProperty(Notification, "permission", {
    enumerable: true,
    get: () => permission,
    set: () => {
      throw new Error("Readonly property");
    },
  });
  window.Notification = Notification;
  Promise.resolve().then(() => {
    permission = "denied";
  });
})();
)JS";

class NotificationFacility final : public Plugin {
 public:
  std::string_view name() const override { return facility_names::notification; }
  std::string_view page_script() const override { return notification_script; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }
};

}  // namespace

std::unique_ptr<Plugin> init_notification_plugin() {
  return std::make_unique<NotificationFacility>();
}

}  // namespace shell
