/*
 * Builds the shell's built-in command namespaces in a fixed order. The event module keeps page
 * listeners in the shared state under its lock, and the channel module always refuses. The event
 * module holds the state weakly, so it declines every command once the state is gone.
 */
#include "core_modules.hpp"

#include "app_state.hpp"

namespace shell {
namespace {

// Registers and removes the page listeners that emitted events are delivered to.
class EventModule final : public Plugin {
 public:
  explicit EventModule(std::weak_ptr<AppState> state) : state_(std::move(state)) {}
  std::string_view name() const override { return "event"; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }

  // listen appends a listener tagged with the sender's window label and answers with the handler
  // id. unlisten removes that window's listeners with the id and answers null even when none
  // matched. Any other name or argument shape returns false, leaving the gate to try other
  // plugins.
  bool handle_command(CommandRequest& request) override {
    auto state = state_.lock();
    if (!state) return false;
    const auto& args = request.arguments;
    if (request.name == "listen" && args["event"].is_string() &&
        args["handler"].is_number_unsigned()) {
      std::lock_guard lock(state->listeners_lock);
      state->listeners.push_back({args["event"].get<std::string>(), request.window_label,
                                  args["handler"].get<std::uint64_t>()});
      request.answer.resolve(args["handler"]);
      return true;
    }
    if (request.name == "unlisten" && args["handler"].is_number_unsigned()) {
      std::lock_guard lock(state->listeners_lock);
      std::erase_if(state->listeners, [&](const EventListener& listener) {
        return listener.window == request.window_label &&
               listener.handler == args["handler"].get<std::uint64_t>();
      });
      request.answer.resolve(nullptr);
      return true;
    }
    return false;
  }

 private:
  std::weak_ptr<AppState> state_;
};

// Hands out the data of channels; this shell opens none, so there is never any to fetch.
class ChannelModule final : public Plugin {
 public:
  std::string_view name() const override { return "__KAVRO_CHANNEL__"; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }
  bool handle_command(CommandRequest& request) override {
    // Any command but fetch returns false, so the gate goes on searching and may answer not found.
    if (request.name != "fetch") return false;
    request.answer.reject("channel data not found");
    return true;
  }
};

}  // namespace

// The gate asks plugins in this order and stops at the first that handles a command, so the order
// matters.
std::vector<std::unique_ptr<Plugin>> make_core_modules(const std::weak_ptr<AppState>& state) {
  std::vector<std::unique_ptr<Plugin>> modules;
  modules.push_back(std::make_unique<NamedPlugin>("path"));
  modules.push_back(std::make_unique<EventModule>(state));
  for (std::string_view name : {"window", "webview", "app", "resources", "image", "menu"})
    modules.push_back(std::make_unique<NamedPlugin>(name));
  modules.push_back(std::make_unique<ChannelModule>());
  return modules;
}

}  // namespace shell
