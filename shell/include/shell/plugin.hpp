#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/error.hpp"
#include "shell/url.hpp"

namespace shell {

class AppHandle;
struct CommandRequest;

// A plugin: a named native capability with an optional page script.
class Plugin {
 public:
  virtual ~Plugin() = default;

  // The registered name: it keys the plugin's settings and its page commands ("plugin:NAME|cmd").
  virtual std::string_view name() const = 0;

  // Injected into every page before the page's own scripts; empty when the plugin has none.
  virtual std::string_view page_script() const { return {}; }

  // Called once, on the main thread and in registration order, before the event loop has
  // handled a message. `settings` is the plugin's entry of the configuration, or null.
  // An error stops start-up.
  virtual Result<void> initialize(const AppHandle& app, const nlohmann::json& settings) = 0;

  // Returns true when the plugin takes the request (and then answers it, possibly later).
  virtual bool handle_command(CommandRequest& request) {
    (void)request;
    return false;
  }

  // Asked for every top-level navigation the program let through; false cancels it.
  virtual bool allow_navigation(const Url& url) {
    (void)url;
    return true;
  }
};

// A plugin's page script over the shell's page internals: `body` runs with them as
// `internals`, and not at all in a page that lacks them.
std::string page_script_with_internals(std::string_view body);

}  // namespace shell
