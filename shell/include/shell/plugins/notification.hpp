#pragma once

#include <memory>
#include <string>

#include "shell/error.hpp"

namespace shell {

// Desktop notifications through the session's org.freedesktop.Notifications service,
// reached through the managed state once the notification plugin is registered.
class NotificationState {
 public:
  class Sender;
  explicit NotificationState(std::string app_name, std::string app_icon);
  ~NotificationState();

  // Queues the notification for the plugin's own thread and returns at once: the caller
  // never waits for the desktop. Fails when the text cannot be sent (not UTF-8) or when the
  // session bus has already been found unreachable.
  Result<void> show(const std::string& title, const std::string& body);

 private:
  std::unique_ptr<Sender> sender_;
};

}  // namespace shell
