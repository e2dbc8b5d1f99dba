#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "shell/app.hpp"

namespace shell {

// The way back to the page that sent a command: answers it once, from any thread. It moves
// but never copies, so only one holder can answer. Dropping it unanswered leaves the page's
// promise pending.
class CommandAnswer {
 public:
  using Deliver = std::function<void(bool resolved, nlohmann::json body)>;

  CommandAnswer() = default;
  explicit CommandAnswer(Deliver deliver) : deliver_(std::move(deliver)) {}
  CommandAnswer(CommandAnswer&& other) noexcept
      : deliver_(std::exchange(other.deliver_, nullptr)) {}
  CommandAnswer& operator=(CommandAnswer&& other) noexcept {
    deliver_ = std::exchange(other.deliver_, nullptr);
    return *this;
  }

  void resolve(nlohmann::json body) { send(true, std::move(body)); }
  void reject(nlohmann::json error) { send(false, std::move(error)); }

 private:
  void send(bool resolved, nlohmann::json body) {
    if (auto deliver = std::exchange(deliver_, nullptr)) deliver(resolved, std::move(body));
  }
  Deliver deliver_;
};

// A command as a page sent it. The page URL is the one native code saw for the sending
// frame, never a value the page supplied.
struct CommandRequest {
  std::string name;
  nlohmann::json arguments;
  std::string page_url;
  std::string window_label;
  std::string webview_label;
  CommandAnswer answer;
  // The running shell, for commands that need it; supplied by the shell, never by the page.
  std::optional<AppHandle> app;
};

// What a web view hands the shell for every message a page posts to the bridge: the
// page's text as it came, and what native code knows about the sending frame.
struct PageMessage {
  std::string payload;
  std::string frame_url;
  std::string window_label;
  std::string webview_label;
  CommandAnswer answer;
};

}  // namespace shell
