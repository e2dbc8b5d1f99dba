#include "platform.hpp"

namespace shell::platform {
namespace {

// Toasts need the WinRT notification API and a registered application identity, neither of
// which this build has.
class NoNotifications final : public NotificationBus {
 public:
  Result<void> enqueue(std::string, std::string) override {
    return fail("desktop notifications are not available in this build");
  }
};

}  // namespace

std::unique_ptr<NotificationBus> open_notification_bus(std::string, std::string,
                                                       NotificationWarning) {
  return std::make_unique<NoNotifications>();
}

}  // namespace shell::platform
