/*
 * Builds the core plugins that the gate consults first. These are a fixed list of named
 * namespaces, an event plugin that records and removes page listeners in the shared state, and a
 * channel plugin whose only command, fetch, is always rejected. The event plugin reaches the state
 * through a weak pointer and declines every command once it has expired.
 */
#include "core_plugins.hpp"

#include "app_state.hpp"
#include "shell/named_plugin.hpp"

namespace shell {
namespace {

// Registers and removes the page listeners that emitted events are delivered to.
class EventPlugin final : public Plugin {
 public:
  explicit EventPlugin(std::weak_ptr<AppState> state) : state_(std::move(state)) {}
  std::string_view name() const override { return "event"; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }

  bool handle_command(CommandRequest& request) override {
    auto state = state_.lock();
    if (!state) return false;
    // Page-supplied: read only what is there and of the right type.
    const auto& args = request.arguments;
    // Arguments that are not an object, or that lack the key, give null here; null fails the type
    // tests below instead of throwing.
    const auto event = args.is_object() ? args.value("event", nlohmann::json()) : nlohmann::json();
    const auto handler =
        args.is_object() ? args.value("handler", nlohmann::json()) : nlohmann::json();
    if (request.name == "listen" && event.is_string() && handler.is_number_unsigned()) {
      std::lock_guard lock(state->listeners_lock);
      // The listener is bound to the requesting window's label, so only that window can later
      // remove it by id.
      state->listeners.push_back(
          {event.get<std::string>(), request.window_label, handler.get<std::uint64_t>()});
      request.answer.resolve(handler);
      return true;
    }
    // unlisten answers null even when no listener matched.
    if (request.name == "unlisten" && handler.is_number_unsigned()) {
      std::lock_guard lock(state->listeners_lock);
      std::erase_if(state->listeners, [&](const EventListener& listener) {
        return listener.window == request.window_label &&
               listener.handler == handler.get<std::uint64_t>();
      });
      request.answer.resolve(nullptr);
      return true;
    }
    // Returning false lets the gate try the next plugin of the same name before it reports not
    // found.
    return false;
  }

 private:
  std::weak_ptr<AppState> state_;
};

// Hands out the data of channels; this shell opens none, so there is never any to fetch.
class ChannelPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "__KAVRO_CHANNEL__"; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }
  bool handle_command(CommandRequest& request) override {
    if (request.name != "fetch") return false;
    request.answer.reject("channel data not found");
    return true;
  }
};

}  // namespace

// Registration order is the gate's search order: "path" is tried before "event", and the channel
// plugin last.
std::vector<std::unique_ptr<Plugin>> make_core_plugins(const std::weak_ptr<AppState>& state) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<NamedPlugin>("path"));
  plugins.push_back(std::make_unique<EventPlugin>(state));
  for (std::string_view name : {"window", "webview", "app", "resources", "image", "menu"})
    plugins.push_back(std::make_unique<NamedPlugin>(name));
  plugins.push_back(std::make_unique<ChannelPlugin>());
  return plugins;
}

}  // namespace shell
