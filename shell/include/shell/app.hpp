#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/plugin.hpp"
#include "shell/runtime.hpp"

namespace shell {

struct AppState;
class AppHandle;
class Backend;
struct CommandRequest;
struct Url;
struct WindowSpec;

// What the program may ask of a window.
enum class WindowRequest { show, unminimize, set_focus };

// Decides a navigation of the window's top-level document, called on the main thread, once per
// navigation (a redirect is one of its own); false cancels it. A backend offers it before any
// request is sent when it knows the navigation to be the window's own, else when its response
// arrives, which then does not replace the document on screen; a frame's navigation of itself
// goes on unasked.
using NavigationHandler = std::function<bool(const Url&)>;

// Makes the backend the application runs on; AppBuilder::build() calls it once.
using BackendFactory = std::function<std::unique_ptr<Backend>()>;

// Runs once on the main thread when the event loop is ready; an error ends the program.
using SetupHook = std::function<Result<void>(const AppHandle&)>;

// Given an admitted program command: true when it takes the request (and answers it,
// possibly later), false when it declines and leaves the answer to the gate.
using CommandHandler = std::function<bool(CommandRequest&)>;

class Window {
 public:
  const std::string& label() const { return label_; }
  // The address of the document the window shows; none before its first page.
  std::optional<std::string> url() const;
  // On the main thread the request is carried out before this returns; from another
  // thread it is posted to the main thread and the result is success.
  Result<void> request(WindowRequest request) const;

 private:
  friend class AppHandle;
  friend class WindowBuilder;
  Window(std::shared_ptr<AppState> state, std::string label)
      : state_(std::move(state)), label_(std::move(label)) {}
  std::shared_ptr<AppState> state_;
  std::string label_;
};

class WeakAppHandle;

// The cloneable, thread-safe handle through which everything reaches the running shell.
// Copying it is cloning it.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  const AppContext& context() const;
  const AppConfig& config() const { return context().config; }

  std::optional<Window> find_window(std::string_view label) const;

  // Delivers the event to the listeners that pages registered, in every window.
  Result<void> emit(std::string_view event, const nlohmann::json& payload) const;

  // Starts a detached task on the run time's workers.
  void spawn(asio::awaitable<void> task) const;
  Runtime& runtime() const;

  // Runs the task on the main thread (at once when called there).
  void run_on_main_thread(std::function<void()> task) const;

  // Managed state: one shared value per type.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    manage_erased(typeid(T), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_erased(typeid(T)));
  }
  // A missing registration is a programming error that ends the program.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(require_erased(typeid(T)));
  }

 private:
  friend class WindowBuilder;
  friend class WeakAppHandle;
  friend struct AppHandleTestPeer;
  void manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> find_erased(std::type_index type) const;
  std::shared_ptr<void> require_erased(std::type_index type) const;
  std::shared_ptr<AppState> state_;
};

// A handle that does not keep the shell alive, for what the shell itself owns (a plugin):
// a strong one there would keep alive the shell that holds it.
class WeakAppHandle {
 public:
  explicit WeakAppHandle(const AppHandle& app);
  // The handle, while the shell runs.
  std::optional<AppHandle> lock() const;

 private:
  std::weak_ptr<AppState> state_;
};

class WindowBuilder {
 public:
  // `url` is relative to the asset origin ("index.html") or absolute.
  WindowBuilder(AppHandle app, std::string label, std::string url);
  WindowBuilder(WindowBuilder&&) noexcept;
  WindowBuilder& operator=(WindowBuilder&&) noexcept;
  ~WindowBuilder();

  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& resizable(bool resizable);
  WindowBuilder& user_agent(std::string user_agent);
  // Runs in every frame of the window, before the frame's own scripts.
  WindowBuilder& initialization_script(std::string script);
  WindowBuilder& on_navigation(NavigationHandler handler);

  // The window and its web view exist when this returns on the main thread.
  Result<Window> build();

 private:
  AppHandle app_;
  std::unique_ptr<WindowSpec> spec_;
  std::string relative_url_;
  NavigationHandler navigation_;
};

// A built application, ready to run.
class App {
 public:
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;
  // An application that is dropped without running stops its run time and its tasks.
  ~App();

  AppHandle handle() const { return AppHandle(state_); }

  // Runs the event loop on the calling thread: the exit code is 0 when the last window
  // closed and 101 when the set-up hook failed.
  int run() &&;

 private:
  friend class AppBuilder;
  explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  std::shared_ptr<AppState> state_;
};

class AppBuilder {
 public:
  explicit AppBuilder(BackendFactory backend_factory);
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;
  ~AppBuilder();

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& command_handler(CommandHandler handler);

  std::vector<std::string_view> plugin_names() const;

  // Creates the event loop, registers the core plugins and initialises the registered ones in
  // registration order. Errors carry their description only.
  Result<App> build(AppContext context) &&;

 private:
  BackendFactory backend_factory_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler command_handler_;
};

// The application handle that the shell supplies with every admitted command, under the
// argument key "app"; an error names the command and the key.
Result<AppHandle> read_app_argument(const CommandRequest& request, std::string_view command);

}  // namespace shell
