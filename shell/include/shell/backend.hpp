#pragma once

// The seam between the portable shell and a platform backend (GTK and WebKitGTK on Linux; on
// Windows one without a web view, which ends start-up with the reason).
// The shell calls every member on the main thread unless a member says otherwise.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/asset_serving.hpp"
#include "shell/commands.hpp"
#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/url.hpp"

namespace shell {

// Where the backend serves the embedded assets.
struct AssetOrigin {
  enum class Form {
    custom_scheme,   // kavro://localhost (WebKitGTK)
    http_localhost,  // http(s)://kavro.localhost (WebView2)
  };
  Form form;
  // The origin text without a trailing slash, such as "kavro://localhost".
  std::string base;
};

// Every page script runs in every frame, before the frame's own scripts.
struct PageScript {
  std::string source;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct WindowSpec {
  std::string label;
  std::string url;  // absolute
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  std::optional<std::string> user_agent;
  std::vector<PageScript> page_scripts;  // in injection order
};

// Answers a request on the asset origin; `path` is what follows the origin.
using AssetHandler = std::function<ServedAsset(std::string_view path)>;

// Receives every message that a page of any window posts to the bridge, on the main thread.
using PageMessageHandler = std::function<void(PageMessage)>;

struct BackendSettings {
  std::string identifier;    // reverse-domain id: names the data folders
  std::string program_name;  // the window class
  Icon default_icon;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates the window-system event loop on the calling (main) thread. Fails when the
  // window system cannot be reached; nothing else of the backend works before it.
  virtual Result<void> create_event_loop(const BackendSettings& settings) = 0;

  virtual AssetOrigin asset_origin() const = 0;

  // The name of the global function the backend gives every frame before any page script
  // runs. A call `name(payload, resolve, reject)` reaches the page message handler, and the
  // message's answer calls resolve or reject with its body.
  virtual std::string_view page_bridge_function() const = 0;

  // Installed before any window exists; called on the main thread for every request.
  virtual void set_asset_handler(AssetHandler handler) = 0;

  // Installed before any window exists.
  virtual void set_page_message_handler(PageMessageHandler handler) = 0;

  // Creates the window and its web view at once, or fails with a display text.
  virtual Result<void> create_window(const WindowSpec& spec, NavigationHandler navigation) = 0;

  virtual bool has_window(std::string_view label) const = 0;

  // Carried out before it returns.
  virtual Result<void> window_request(std::string_view label, WindowRequest request) = 0;

  // The address of the document the window's web view shows, once it has one.
  virtual std::optional<std::string> window_url(std::string_view label) const = 0;

  // Runs the script in the main frame of the window's web view; fire and forget.
  virtual void evaluate_script(std::string_view label, std::string script) = 0;

  // Safe from any thread: runs the task on the main thread soon.
  virtual void post(std::function<void()> task) = 0;

  // Safe from any thread.
  virtual bool is_main_thread() const = 0;

  // Runs the event loop; `on_ready` runs once inside it. Returns when the last window has
  // closed or quit() was called.
  virtual void run(std::function<void()> on_ready) = 0;

  virtual void quit() = 0;
};

}  // namespace shell
