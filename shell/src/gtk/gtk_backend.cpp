// The Linux backend: GTK 3 owns the event loop and the windows, WebKitGTK the web views.

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "asset_scheme.hpp"
#include "bridge_protocol.hpp"
#include "gobject_ptr.hpp"
#include "native_backend.hpp"
#include "navigation_rule.hpp"
#include "rendering_mode.hpp"
#include "sandbox_environment.hpp"
#include "shell/backend.hpp"
#include "shell/constants.hpp"
#include "shell/json_writer.hpp"
#include "shell/url.hpp"

namespace shell::gtk {

using glib::GBytesPtr;
using glib::GErrorOut;
using glib::GErrorPtr;
using glib::GObjectPtr;

namespace {

// Runs a posted task once on the main loop, then frees it.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// The bridge's web-process half: beside the program in the build tree, under
// lib/<program>/ once installed.
std::optional<std::string> web_extensions_directory(const std::string& program_name) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const auto dir = executable.parent_path();
  for (const auto& candidate :
       {dir / "web-extensions", dir.parent_path() / "lib" / program_name / "web-extensions"}) {
    if (std::filesystem::exists(candidate / bridge::extension_file, error))
      return candidate.string();
  }
  return std::nullopt;
}

class GtkBackend;

struct NativeWindow {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK's list of toplevels until destroyed
  WebKitWebView* web_view = nullptr;
  NavigationHandler navigation;
  std::string document_url;  // of the top-level document WebKit last committed
  std::string local_origin;
  PendingOffers offered;
};

// The button number GDK and WebKit give the middle mouse button.
constexpr guint middle_button = 2;

std::optional<std::string_view> referer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (!referer) return std::nullopt;
  return referer;
}

// A URL the parser cannot read is let through without asking the handler.
bool handler_allows(const NativeWindow& native, const char* uri) {
  auto url = uri ? shell::parse_url(uri) : std::nullopt;
  return !url || !native.navigation || native.navigation(*url);
}

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    // Windows still open at exit belong to GTK; only our bookkeeping goes.
    for (auto& [label, window] : windows_) {
      g_signal_handlers_disconnect_by_data(window->window, window.get());
      g_signal_handlers_disconnect_by_data(window->web_view, window.get());
    }
  }

  Result<void> create_event_loop(const BackendSettings& settings) override {
    main_thread_ = std::this_thread::get_id();
    g_set_prgname(settings.program_name.c_str());
    auto runtime_dir = prepare_runtime_dir(settings);
    if (!runtime_dir) return std::unexpected(runtime_dir.error());
    own_runtime_dir_ = std::move(*runtime_dir);
    choose_rendering_mode();
    // Each thread that allocates would get a malloc arena of its own, kept for the life of the
    // process; the few threads of one window allocate little, and two arenas serve them all.
    mallopt(M_ARENA_MAX, 2);
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      return fail(std::string("failed to create the event loop: cannot open display") +
                  (display ? std::string(" '") + display + "'" : std::string()));
    }
    if (auto fit = prepare_service_addresses(settings); !fit) return fit;
    set_default_icon(settings.default_icon);

    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + settings.identifier;
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + settings.identifier;
    auto data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    context_ = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    cookie_file_ = data_dir + "/cookies.sqlite";
    // One window showing one site: WebKit's browser-sized caches would only cost memory.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    // Pages run in WebKit's own sandbox; this must happen before the first web process.
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    auto extensions = web_extensions_directory(settings.program_name);
    if (!extensions) return fail("the command bridge's web extension is missing");
    webkit_web_context_set_web_extensions_directory(context_.get(), extensions->c_str());
    return {};
  }

  AssetOrigin asset_origin() const override {
    return {AssetOrigin::Form::custom_scheme,
            std::string(asset_scheme) + "://" + std::string(asset_host)};
  }

  std::string_view page_bridge_function() const override { return bridge::page_function; }

  void set_asset_handler(AssetHandler handler) override {
    register_asset_scheme(context_.get(), std::move(handler));
  }

  void set_page_message_handler(PageMessageHandler handler) override {
    page_messages_ = std::move(handler);
  }

  std::optional<std::string> window_url(std::string_view label) const override {
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(found->second->web_view);
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
  }

  void evaluate_script(std::string_view label, std::string script) override {
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    webkit_web_view_evaluate_javascript(found->second->web_view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  Result<void> create_window(const WindowSpec& spec, NavigationHandler navigation) override {
    if (!context_) return fail("the event loop does not exist");
    auto native = std::make_unique<NativeWindow>();
    native->backend = this;
    native->label = spec.label;
    native->navigation = std::move(navigation);
    native->local_origin = asset_origin().base;

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& script : spec.page_scripts) {
      // Every frame gets the scripts, as the program's scripts expect of the web view.
      WebKitUserScript* user_script =
          webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content.get(), user_script);
      webkit_user_script_unref(user_script);
    }

    auto* web_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                     "user-content-manager", content.get(), nullptr));
    native->web_view = web_view;
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    native->window = window;
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(spec.inner_size.width),
                                static_cast<int>(spec.inner_size.height));
    if (spec.min_inner_size) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(spec.min_inner_size->width);
      geometry.min_height = static_cast<int>(spec.min_inner_size->height);
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, spec.resizable);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));

    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), native.get());
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), native.get());
    g_signal_connect(web_view, "user-message-received", G_CALLBACK(on_user_message), native.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), native.get());

    // The local page sets no cookies: the store can wait until it has loaded.
    if (shell::same_origin(spec.url, asset_origin().base)) {
      g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_open_cookies), native.get());
    } else {
      open_cookie_storage();
    }
    webkit_web_view_load_uri(web_view, spec.url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    windows_.emplace(spec.label, std::move(native));
    return {};
  }

  bool has_window(std::string_view label) const override {
    return windows_.find(std::string(label)) != windows_.end();
  }

  Result<void> window_request(std::string_view label, WindowRequest request) override {
    auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return fail("window not found");
    GtkWindow* window = found->second->window;
    switch (request) {
      case WindowRequest::show:
        gtk_widget_show(GTK_WIDGET(window));
        break;
      case WindowRequest::unminimize:
        gtk_window_deiconify(window);
        break;
      case WindowRequest::set_focus:
        gtk_window_present(window);
        break;
    }
    return {};
  }

  void post(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                    free_posted);
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    gtk_main();
  }

  void quit() override {
    if (gtk_main_level() > 0) gtk_main_quit();
  }

 private:
  // The sign-in cookie of the service lives with the window's own data, across runs. Its store
  // opens once the local page has loaded (only its links lead to the service), so that opening
  // it keeps off the way to the first paint.
  void open_cookie_storage() {
    if (cookie_file_.empty()) return;
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(
            webkit_web_context_get_website_data_manager(context_.get())),
        cookie_file_.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    cookie_file_.clear();
  }
  static void on_load_open_cookies(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED)
      static_cast<NativeWindow*>(data)->backend->open_cookie_storage();
  }

  static void set_default_icon(const Icon& icon) {
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0) return;
    GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    gtk_window_set_default_icon(pixbuf.get());
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const NavigationFacts facts{
            .stage = NavigationStage::start,
            .referer = referer_of(request),
            .committed_url = native->document_url,
            .local_origin = native->local_origin,
            .middle_click = webkit_navigation_action_get_mouse_button(action) == middle_button};
        const char* uri = webkit_uri_request_get_uri(request);
        switch (decide_navigation(facts)) {
          case NavigationStep::cancel:
            webkit_policy_decision_ignore(decision);
            return TRUE;
          case NavigationStep::offer:
            if (!handler_allows(*native, uri)) {
              webkit_policy_decision_ignore(decision);
              return TRUE;
            }
            if (uri) native->offered.add(uri);
            break;
          case NavigationStep::let_through:
            break;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // The shell has one window; requests for another are refused.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const NavigationFacts facts{
            .stage = NavigationStage::response,
            .referer = std::nullopt,
            .committed_url = native->document_url,
            .local_origin = native->local_origin,
            .middle_click = false,
            .main_frame =
                webkit_response_policy_decision_is_main_frame_main_resource(response) != 0,
            .offered_at_start = uri && native->offered.take(uri)};
        // Ignoring a main-frame response leaves the committed document on screen.
        if (decide_navigation(facts) == NavigationStep::offer && !handler_allows(*native, uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        // WebKit's own choice: show what it can show.
        return FALSE;
      }
    }
    return FALSE;
  }

  // The committed URL, not the web view's own, which already names a page still being asked
  // for: until that page commits, the frames of the one on screen are still there.
  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(web_view);
    static_cast<NativeWindow*>(data)->document_url = uri ? uri : "";
  }

  // A command request from the bridge extension. The frame URL in it was read from the
  // sending frame by the web process itself; the page's own text is only the payload.
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::request_message) != 0)
      return FALSE;
    const auto request = bridge::read_request(webkit_user_message_get_parameters(message));
    if (!request) return FALSE;

    GtkBackend* backend = native->backend;
    if (!backend->page_messages_) return FALSE;
    auto held = GObjectPtr<WebKitUserMessage>::retain(message);
    PageMessage page_message{
        request->payload, request->frame_url, native->label, native->label,
        CommandAnswer([backend, held](bool resolved, nlohmann::json body) {
          auto reply = [held, resolved, text = json_text(body)] {
            webkit_user_message_send_reply(
                held.get(),
                webkit_user_message_new(bridge::reply_message,
                                        bridge::reply_parameters(resolved, text.c_str())));
          };
          if (backend->is_main_thread()) {
            reply();
          } else {
            backend->post(std::move(reply));
          }
        })};
    backend->page_messages_(std::move(page_message));
    return TRUE;
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* native = static_cast<NativeWindow*>(data);
    GtkBackend* backend = native->backend;
    backend->windows_.erase(native->label);  // frees `native`
    if (backend->windows_.empty()) backend->quit();
  }

  // First, so that it goes last: WebKit's sockets and the guard's are in it.
  std::optional<PrivateRuntimeDir> own_runtime_dir_;
  std::thread::id main_thread_;
  GObjectPtr<WebKitWebContext> context_;
  std::string cookie_file_;  // until the store is opened
  PageMessageHandler page_messages_;
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
};

}  // namespace
}  // namespace shell::gtk

namespace shell {

AppBuilder new_app_builder() {
  return AppBuilder([] { return std::make_unique<gtk::GtkBackend>(); });
}

}  // namespace shell
