#include "shell/plugins/notification.hpp"

#include "platform.hpp"
#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/text.hpp"

namespace shell {

// The desktop's notification service, as the platform reaches it.
class NotificationState::Sender {
 public:
  std::unique_ptr<platform::NotificationBus> bus;
};

namespace {

void log_warning(const std::string& text) {
  logger("shell::notification")->warn("{}", text);
}

}  // namespace

NotificationState::NotificationState(std::string app_name, std::string app_icon)
    : sender_(std::make_unique<Sender>(Sender{platform::open_notification_bus(
          std::move(app_name), std::move(app_icon), log_warning)})) {}

NotificationState::~NotificationState() = default;

Result<void> NotificationState::show(const std::string& title, const std::string& body) {
  // D-Bus carries only valid UTF-8.
  if (!is_utf8(title) || !is_utf8(body)) return fail("the notification's text is not valid UTF-8");
  return sender_->bus->enqueue(title, body);
}

namespace {

// The page's Notification class sends notify commands. Its permission turns "denied" right after
// the script has run, without asking the native side: no grant admits the plugin's commands.
constexpr std::string_view notification_script = R"JS(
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
)JS";

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return plugin_name::notification; }
  std::string_view page_script() const override { return script_; }
  Result<void> initialize(const AppHandle& app, const nlohmann::json&) override {
    app.manage(
        std::make_shared<NotificationState>(app.config().product_name, app.config().identifier));
    return {};
  }

 private:
  const std::string script_ = page_script_with_internals(notification_script);
};

}  // namespace

std::unique_ptr<Plugin> init_notification_plugin() {
  return std::make_unique<NotificationPlugin>();
}

}  // namespace shell
