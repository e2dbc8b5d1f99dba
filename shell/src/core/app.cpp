/*
 * Implements the handles over the shared AppState and the builders that create it.
 * AppBuilder::build makes the state, opens the backend's event loop, installs asset and
 * page-message handlers that hold only weak references, starts the run time and then initialises
 * each plugin with its own settings entry; a guard releases the state on every early return.
 * App::run hands control to the backend's loop, runs the setup hook once from inside it and
 * releases the state when the loop returns. AppHandle and Window act on that state, post work from
 * other threads to the main thread, and first check that the backend still exists, since release
 * resets it.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app_state.hpp"
#include "bridge_script.hpp"
#include "command_gate.hpp"
#include "core_plugins.hpp"
#include "invoke_key.hpp"
#include "platform.hpp"
#include "runtime_folder.hpp"
#include "shell/json_writer.hpp"
#include "shell/url.hpp"

namespace shell {
namespace {

// The tasks only wait: HTTP transfers run on threads of their own, so two workers keep up with
// every task of one window, and each more would only cost its stack and its malloc arena.
constexpr unsigned worker_thread_count = 2;

// Printed to stderr ahead of the setup hook's error text when that hook fails.
constexpr std::string_view setup_failure_prefix =
    "Failed to setup app: error encountered during setup hook: ";

}  // namespace

// ---- AppHandle ----

const AppContext& AppHandle::context() const {
  return state_->context;
}

std::optional<Window> AppHandle::find_window(std::string_view label) const {
  // The returned Window holds the shared state and its own copy of the label, not the backend's
  // window, so it stays usable to call on after the window is gone.
  if (!state_->backend || !state_->backend->has_window(label)) return std::nullopt;
  return Window(state_, std::string(label));
}

Result<void> AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  // Only listeners that pages registered hear an event; a page without one runs nothing.
  std::vector<EventListener> targets;
  {
    // Matching listeners are copied under the lock and the scripts are built and posted after it
    // is released. Example: two listeners for "ready", in windows a and b, give two scripts, each
    // posted to its own window.
    std::lock_guard lock(state_->listeners_lock);
    for (const auto& listener : state_->listeners) {
      if (listener.event == event) targets.push_back(listener);
    }
  }
  for (const auto& listener : targets) {
    const nlohmann::json message{{"event", event}, {"payload", payload}};
    std::string script = listener_call_script(listener.handler, json_text(message));
    // The posted task keeps the state alive but checks the backend again, because release may
    // reset it before the task runs.
    run_on_main_thread([state = state_, window = listener.window, script = std::move(script)] {
      if (state->backend) state->backend->evaluate_script(window, script);
    });
  }
  return {};
}

void AppHandle::spawn(asio::awaitable<void> task) const {
  state_->runtime->spawn_detached(std::move(task));
}

Runtime& AppHandle::runtime() const {
  return *state_->runtime;
}

void AppHandle::run_on_main_thread(std::function<void()> task) const {
  // Once the application has ended there is no main loop left to run anything.
  if (!state_->backend) return;
  // On the main thread the task runs before this returns; from any other thread it is queued on
  // the backend's loop and runs later.
  if (state_->backend->is_main_thread()) {
    task();
  } else {
    state_->backend->post(std::move(task));
  }
}

void AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(state_->managed_lock);
  // A second value of the same type replaces the first one.
  state_->managed.insert_or_assign(type, std::move(value));
}

std::shared_ptr<void> AppHandle::find_erased(std::type_index type) const {
  std::lock_guard lock(state_->managed_lock);
  auto found = state_->managed.find(type);
  return found == state_->managed.end() ? nullptr : found->second;
}

std::shared_ptr<void> AppHandle::require_erased(std::type_index type) const {
  auto value = find_erased(type);
  // Aborts instead of returning null, so callers may dereference the result without checking it.
  if (!value) {
    // Reached only when a plugin that the program relies on was never registered.
    std::fprintf(stderr, "state of type %s is not managed: register its plugin first\n",
                 type.name());
    std::abort();
  }
  return value;
}

WeakAppHandle::WeakAppHandle(const AppHandle& app) : state_(app.state_) {}

std::optional<AppHandle> WeakAppHandle::lock() const {
  // The weak handle keeps nothing alive: it yields a handle only while an App, a task or another
  // handle still owns the state.
  auto state = state_.lock();
  if (!state) return std::nullopt;
  return AppHandle(std::move(state));
}

Result<AppHandle> read_app_argument(const CommandRequest& request, std::string_view command) {
  // The error names the command, for example "command open missing required key app".
  if (!request.app) return fail("command " + std::string(command) + " missing required key app");
  return *request.app;
}

// ---- Window ----

std::optional<std::string> Window::url() const {
  if (!state_->backend) return std::nullopt;
  return state_->backend->window_url(label_);
}

Result<void> Window::request(WindowRequest request) const {
  if (!state_->backend) return fail("the application has ended");
  // On the main thread the backend's own result comes back. From any other thread the request is
  // copied into a posted task and its result is dropped, so success means only that it was queued.
  if (state_->backend->is_main_thread()) return state_->backend->window_request(label_, request);
  state_->backend->post([state = state_, label = label_, request] {
    if (state->backend) (void)state->backend->window_request(label, request);
  });
  return {};
}

// ---- WindowBuilder ----

WindowBuilder::WindowBuilder(AppHandle app, std::string label, std::string url)
    : app_(std::move(app)), spec_(std::make_unique<WindowSpec>()), relative_url_(std::move(url)) {
  // The URL stays apart from the spec until build() resolves it against the asset origin.
  spec_->label = std::move(label);
}
WindowBuilder::WindowBuilder(WindowBuilder&&) noexcept = default;
WindowBuilder& WindowBuilder::operator=(WindowBuilder&&) noexcept = default;
WindowBuilder::~WindowBuilder() = default;

WindowBuilder& WindowBuilder::title(std::string title) {
  spec_->title = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  spec_->inner_size = {width, height};
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  spec_->min_inner_size = LogicalSize{width, height};
  return *this;
}
WindowBuilder& WindowBuilder::resizable(bool resizable) {
  spec_->resizable = resizable;
  return *this;
}
WindowBuilder& WindowBuilder::user_agent(std::string user_agent) {
  spec_->user_agent = std::move(user_agent);
  return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
  spec_->page_scripts.push_back({std::move(script)});
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler handler) {
  navigation_ = std::move(handler);
  return *this;
}

Result<Window> WindowBuilder::build() {
  auto& state = app_.state_;
  if (!state->backend) return fail("the application has ended");
  if (!state->backend->is_main_thread())
    return fail("windows can only be built on the main thread");
  if (state->backend->has_window(spec_->label))
    return fail("a window with label `" + spec_->label + "` already exists");

  WindowSpec spec = *spec_;
  // A URL with a scheme is absolute, as the URL Standard reads it; any other is the app's own.
  spec.url =
      parse_url(relative_url_) ? relative_url_ : state->asset_origin.base + "/" + relative_url_;

  // Shell and plugin scripts come before the program's own, so a page sees the
  // plugins' replacements already in place when the program's script runs.
  std::vector<PageScript> scripts{
      {bridge_script(state->backend->page_bridge_function(), state->invoke_key)}};
  // The global API scripts are optional and, when present, follow the bridge script, which carries
  // the invoke key.
  if (state->context.global_api_scripts) {
    for (const auto& script : *state->context.global_api_scripts) scripts.push_back({script});
  }
  for (const auto& plugin : state->plugins) {
    // Plugins with an empty page script add nothing; the rest follow in registration order.
    if (!plugin->page_script().empty()) scripts.push_back({std::string(plugin->page_script())});
  }
  scripts.insert(scripts.end(), spec.page_scripts.begin(), spec.page_scripts.end());
  // Final order: bridge, global API scripts, plugin scripts, then the builder's initialization
  // scripts.
  spec.page_scripts = std::move(scripts);

  // The program's handler is asked first and a false from it blocks at once; then each of the
  // program's plugins in order. The core plugins are not asked. The weak pointer keeps the
  // handler, which the backend stores, from keeping the state alive; after release only the
  // program's handler decides.
  NavigationHandler navigation = [weak = std::weak_ptr<AppState>(state),
                                  program = navigation_](const Url& url) {
    if (program && !program(url)) return false;
    auto alive = weak.lock();
    if (!alive) return true;
    for (const auto& plugin : alive->plugins) {
      if (!plugin->allow_navigation(url)) return false;
    }
    return true;
  };

  // A failure from the backend is passed through unchanged and no Window is returned.
  if (auto created = state->backend->create_window(spec, std::move(navigation)); !created)
    return std::unexpected(created.error());
  return Window(state, spec.label);
}

// ---- App ----

namespace {

// Ends what holds the state from the inside: tasks (through the run time), managed values
// and window callbacks that keep a handle of their own. Nothing runs afterwards.
void release(AppState& state) {
  // The run time is shut down first, so that the pending tasks it destroys, along with the handles
  // they hold, are gone before the managed values, plugins and backend are freed. Resetting the
  // backend makes every later backend check in the handles fail, so leftover handles do nothing.
  if (state.runtime) state.runtime->shutdown();
  {
    std::lock_guard lock(state.managed_lock);
    state.managed.clear();
  }
  state.core_plugins.clear();
  state.backend.reset();
  state.plugins.clear();
}

// Whatever way build() leaves before it hands the state to an App, it releases the state:
// the plugins initialised so far, the run time's threads and the backend would otherwise
// keep it, and one another, alive.
class ReleaseUnlessHandedOver {
 public:
  explicit ReleaseUnlessHandedOver(const std::shared_ptr<AppState>& state) : state_(state) {}
  ~ReleaseUnlessHandedOver() {
    if (state_) release(*state_);
  }
  ReleaseUnlessHandedOver(const ReleaseUnlessHandedOver&) = delete;
  ReleaseUnlessHandedOver& operator=(const ReleaseUnlessHandedOver&) = delete;

 private:
  // Held by reference to build()'s local pointer: once build() moves that pointer into the App, it
  // is null and the destructor releases nothing.
  const std::shared_ptr<AppState>& state_;
};

}  // namespace

App::~App() {
  // Only an App that never ran still holds its state here: run() moves state_ out and releases it
  // itself.
  if (state_) release(*state_);
}

int App::run() && {
  // Moving state_ out leaves the destructor with nothing to do; this function releases the state
  // after the loop.
  auto state = std::move(state_);
  // The callback holds only a weak pointer, so the backend that stores it keeps no cycle with the
  // state. Exchanging the hook for null lets it run at most once, even if the callback is called
  // again.
  state->backend->run([weak = std::weak_ptr<AppState>(state)] {
    auto state = weak.lock();
    if (!state) return;
    auto hook = std::exchange(state->setup, nullptr);
    if (!hook) return;
    if (auto done = hook(AppHandle(state)); !done) {
      std::fprintf(stderr, "%.*s%s\n", int(setup_failure_prefix.size()),
                   setup_failure_prefix.data(), done.error().text.c_str());
      // The flag makes run() return 101; quit() ends the loop, which then leads on to release.
      state->setup_failed = true;
      state->backend->quit();
    }
  });
  // Detached tasks hold handles to this state; shutting the run time down drops them.
  release(*state);
  return state->setup_failed ? 101 : 0;
}

// ---- AppBuilder ----

AppBuilder::AppBuilder(BackendFactory backend_factory)
    : backend_factory_(std::move(backend_factory)) {}
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  // Registration order is kept: it is the order of initialisation, of page scripts and of
  // navigation checks.
  plugins_.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

std::vector<std::string_view> AppBuilder::plugin_names() const {
  std::vector<std::string_view> names;
  for (const auto& plugin : plugins_) names.push_back(plugin->name());
  return names;
}

Result<App> AppBuilder::build(AppContext context) && {
  auto state = std::make_shared<AppState>();
  // Declared right after the state exists, so that every later return, whether a failing event
  // loop or a failing plugin, releases what has been built so far.
  const ReleaseUnlessHandedOver guard(state);
  state->context = std::move(context);
  apply_fixed_runtime_folder(state->context.config);

  state->backend = backend_factory_();
  const BackendSettings settings{state->context.config.identifier,
                                 std::string(state->context.package.package_name),
                                 state->context.default_icon};
  if (auto loop = state->backend->create_event_loop(settings); !loop)
    return std::unexpected(loop.error());
  state->asset_origin = state->backend->asset_origin();
  // After the state is gone the handler serves an empty asset.
  state->backend->set_asset_handler([weak = std::weak_ptr<AppState>(state)](std::string_view path) {
    auto state = weak.lock();
    if (!state) return ServedAsset{};
    return serve_embedded_asset(path, *state->context.assets,
                                state->context.config.content_security_policy);
  });
  state->backend->set_page_message_handler(
      [weak = std::weak_ptr<AppState>(state)](PageMessage message) {
        if (auto state = weak.lock()) handle_page_message(state, std::move(message));
      });

  state->core_plugins = make_core_plugins(state);
  // The key is made before any window exists, since every window's bridge script embeds it.
  state->invoke_key = generate_invoke_key();
  // The run time exists before any plugin initialises, so initialize() can already spawn tasks
  // through the handle.
  state->runtime = std::make_unique<Runtime>(worker_thread_count);
  state->setup = std::move(setup_);
  state->command_handler = std::move(command_handler_);
  state->plugins = std::move(plugins_);

  const AppHandle handle(state);
  const nlohmann::json no_settings;
  // Each plugin gets the settings entry under its own name, or a null JSON value when there is
  // none. The first failure stops the loop: later plugins are never initialised, and the guard
  // releases the ones already initialised.
  for (const auto& plugin : state->plugins) {
    const auto& all = state->context.config.plugin_settings;
    auto entry = all.find(std::string(plugin->name()));
    const auto& plugin_settings = entry == all.end() ? no_settings : entry->second;
    if (auto ready = plugin->initialize(handle, plugin_settings); !ready)
      return fail("failed to initialize plugin `" + std::string(plugin->name()) +
                  "`: " + ready.error().text);
  }
  // Moving the state into the App empties the local pointer, which disarms the guard.
  return App(std::move(state));
}

}  // namespace shell
