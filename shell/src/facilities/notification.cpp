/*
 * Shows desktop notifications through the freedesktop Notifications service on the session bus.
 * show() checks both texts are UTF-8 and hands them to Sender, whose worker thread connects to the
 * bus and calls Notify for each queued pair in order, with the lock released during each call.
 * Once the connection has failed, enqueue refuses new notifications; on destruction the worker is
 * stopped, any blocked bus call cancelled and the thread joined, dropping whatever is still
 * queued. The facility installs a page script and registers one NotificationState per app.
 */
#include "shell/notification.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "glib/gobject_ptr.hpp"
#include "shell/app.hpp"
#include "shell/facilities.hpp"
#include "shell/log.hpp"
#include "shell/text.hpp"

namespace shell {

// Sends queued notifications one after another on a thread of its own, over a session-bus
// connection opened on that thread, so a slow or absent desktop holds up nobody else.
class NotificationState::Sender {
 public:
  // thread_ is the last member, so every other member, the cancellable and mutex included, exists
  // before run() starts on the new thread.
  Sender(std::string app_name, std::string app_icon)
      : app_name_(std::move(app_name)),
        app_icon_(std::move(app_icon)),
        thread_([this] { run(); }) {}

  // stopping_ changes under the lock so the wait predicate cannot miss it; cancelling before join
  // lets a blocked bus connect or Notify call return at once.
  ~Sender() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // A call the desktop is slow to answer must not hold up the program's exit.
    g_cancellable_cancel(cancellable_.get());
    wake_.notify_one();
    thread_.join();
  }

  Result<void> enqueue(std::string title, std::string body) {
    std::lock_guard lock(mutex_);
    // Until the worker has tried the bus, bus_error_ is empty and notifications queue; if the bus
    // then fails they are dropped with a warning in run().
    if (bus_error_) return fail("desktop notifications are unavailable: " + *bus_error_);
    queue_.emplace_back(std::move(title), std::move(body));
    wake_.notify_one();
    return {};
  }

 private:
  void run() {
    glib::GErrorPtr error;
    // The blocking connect runs before the lock is taken, so enqueue keeps working meanwhile.
    auto bus = glib::GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_.get(), glib::GErrorOut(error)));
    std::unique_lock lock(mutex_);
    if (!bus) {
      bus_error_ = error ? error->message : "no session bus";
      if (!queue_.empty())
        logger("shell::notification")
            ->warn("dropped {} notifications: {}", queue_.size(), *bus_error_);
      queue_.clear();
    }
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping wins over a non-empty queue, so pending notifications are not sent.
      if (stopping_) return;
      auto [title, body] = std::move(queue_.front());
      queue_.pop_front();
      // Released for the call so enqueue and the destructor are not held up by a slow desktop.
      lock.unlock();
      send(bus.get(), title, body);
      lock.lock();
    }
  }

  void send(GDBusConnection* bus, const std::string& title, const std::string& body) {
    if (!bus) return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    glib::GErrorPtr error;
    // Arguments follow Notify's signature: replaces_id 0 asks for a new notification, actions and
    // hints are empty, and expire timeout -1 leaves the duration to the server; the returned id is
    // discarded.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, app_icon_.c_str(), title.c_str(),
                      body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, send_timeout_ms, cancellable_.get(),
        glib::GErrorOut(error));
    if (reply) {
      g_variant_unref(reply);
    } else {
      logger("shell::notification")->warn("showing a notification failed: {}", error->message);
    }
  }

  // Caps each Notify call, so one unanswered call holds up the queue by at most ten seconds.
  static constexpr int send_timeout_ms = 10000;
  std::string app_name_;
  std::string app_icon_;
  glib::GObjectPtr<GCancellable> cancellable_ =
      glib::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, std::string>> queue_;
  std::optional<std::string> bus_error_;
  bool stopping_ = false;
  std::thread thread_;
};

NotificationState::NotificationState(std::string app_name, std::string app_icon)
    : sender_(std::make_unique<Sender>(std::move(app_name), std::move(app_icon))) {}

NotificationState::~NotificationState() = default;

Result<void> NotificationState::show(const std::string& title, const std::string& body) {
  // D-Bus carries only valid UTF-8.
  if (!is_utf8(title) || !is_utf8(body)) return fail("the notification's text is not valid UTF-8");
  return sender_->enqueue(title, body);
}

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
  Result<void> initialize(const AppHandle& app, const nlohmann::json&) override {
    // The product name becomes the notifications' app name and the identifier their icon name.
    app.manage(
        std::make_shared<NotificationState>(app.config().product_name, app.config().identifier));
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> init_notification_plugin() {
  return std::make_unique<NotificationFacility>();
}

}  // namespace shell
