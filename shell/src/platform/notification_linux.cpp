/*
 * Shows desktop notifications through the freedesktop Notifications service on the session bus.
 * enqueue() queues a title and body under the mutex and starts the worker thread on first use. The
 * worker opens the bus, then pops and sends one notification at a time with the lock released.
 * When the bus cannot be opened, the queued notifications are dropped with one warning, and later
 * enqueue() calls fail. The destructor sets the stop flag, cancels any pending bus call and joins
 * the worker.
 */
#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gobject_ptr.hpp"
#include "platform.hpp"

namespace shell::platform {
namespace {

// Sends queued notifications one after another on a thread of its own, over a session-bus
// connection opened on that thread, so a slow or absent desktop holds up nobody else. Both come
// with the first notification: a start that shows none pays for neither.
class SessionBusNotifications final : public NotificationBus {
 public:
  SessionBusNotifications(std::string app_name, std::string app_icon, NotificationWarning warn)
      : app_name_(std::move(app_name)), app_icon_(std::move(app_icon)), warn_(std::move(warn)) {}

  ~SessionBusNotifications() override {
    {
      // The flag is set under the mutex, so the worker's wait predicate cannot miss it between
      // checking and sleeping.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // A call the desktop is slow to answer must not hold up the program's exit.
    g_cancellable_cancel(cancellable_.get());
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  Result<void> enqueue(std::string title, std::string body) override {
    std::lock_guard lock(mutex_);
    // Only the worker sets bus_error_. Notifications queued before the bus fails are dropped in
    // run() rather than refused here.
    if (bus_error_) return fail("desktop notifications are unavailable: " + *bus_error_);
    queue_.emplace_back(std::move(title), std::move(body));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
    return {};
  }

 private:
  void run() {
    glib::GErrorPtr error;
    auto bus = glib::GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_.get(), glib::GErrorOut(error)));
    std::unique_lock lock(mutex_);
    if (!bus) {
      bus_error_ = error ? error->message : "no session bus";
      if (!queue_.empty())
        warn_("dropped " + std::to_string(queue_.size()) + " notifications: " + *bus_error_);
      queue_.clear();
    }
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // On stop, any notifications still queued are discarded unsent.
      if (stopping_) return;
      auto [title, body] = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released for the call, so enqueue() never waits on a slow desktop.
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
    // The arguments follow Notify's signature: replaces_id 0 asks for a new notification, and the
    // -1 expiry leaves the display time to the server.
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
      warn_(std::string("showing a notification failed: ") + error->message);
    }
  }

  // Bounds each Notify call to ten seconds, on top of the cancellable that the destructor
  // triggers.
  static constexpr int send_timeout_ms = 10000;
  std::string app_name_;
  std::string app_icon_;
  NotificationWarning warn_;
  glib::GObjectPtr<GCancellable> cancellable_ =
      glib::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, std::string>> queue_;
  std::optional<std::string> bus_error_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<NotificationBus> open_notification_bus(std::string app_name, std::string app_icon,
                                                       NotificationWarning warn) {
  return std::make_unique<SessionBusNotifications>(std::move(app_name), std::move(app_icon),
                                                   std::move(warn));
}

}  // namespace shell::platform
