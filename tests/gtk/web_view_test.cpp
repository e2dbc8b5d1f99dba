/*
 * Fixture for tests that drive real WebKitGTK web views through the shell. SetUp starts the
 * virtual session, installs process-wide emission hooks on the web view's load-failed and
 * decide-policy signals, and builds the shell app with in-memory pages and a command handler that
 * records every command. open_window builds a shell window, finds its web view by title, attaches
 * a per-view record counting finished loads and keeping the last load error, and waits for the
 * first load. Every wait spins the default GLib main context until its condition holds or a
 * 60-second deadline passes. close_windows destroys the windows and clears what was recorded;
 * TearDown then drops the app and removes the hooks.
 */
#include "web_view_test.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <utility>

#include "gobject_ptr.hpp"
#include "native_backend.hpp"
#include "shell/assets.hpp"
#include "shell/commands.hpp"
#include "shell/context.hpp"
#include "virtual_session.hpp"

namespace testing_support {
namespace {

using shell::glib::GCharPtr;
using shell::glib::GErrorOut;
using shell::glib::GErrorPtr;
using shell::glib::GObjectPtr;

// Long enough for a loaded machine to start a web process and load a page; only a fault
// waits this long.
constexpr std::chrono::seconds deadline{60};
// How often a wait looks at its condition when nothing else wakes the main loop.
constexpr guint poll_interval_ms = 20;

// Pages by key, read at request time, so a test can add pages after the shell is built.
class PageAssets final : public shell::AssetReader {
 public:
  // The map is shared with the fixture's assets_, so pages added by serve_asset after the app is
  // built are still found.
  explicit PageAssets(std::shared_ptr<const std::map<std::string, std::string>> pages)
      : pages_(std::move(pages)) {}
  std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const override {
    const auto found = pages_->find(std::string(key));
    if (found == pages_->end()) return std::nullopt;
    // The page is copied on each request, so a page replaced by serve_asset is served by the next
    // load.
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  std::vector<shell::StoredAsset> iterate_assets() const override { return {}; }
  std::vector<shell::ScriptHashSource> script_hashes_for(std::string_view) const override {
    return {};
  }

 private:
  std::shared_ptr<const std::map<std::string, std::string>> pages_;
};

// Commands any page of the tests may send: the event plugin's and the probe.
shell::PermissionAuthority test_grants() {
  shell::PermissionAuthority authority;
  const shell::CommandGrantEntry local{true, {}, {"*"}, {"*"}};
  const shell::CommandGrantEntry any_page{true, {"http://*"}, {"*"}, {"*"}};
  authority.command_grants["plugin:event|listen"] = {local};
  authority.command_grants["plugin:event|unlisten"] = {local};
  // Only probe may come from pages of the HTTP server, such as the top page and the frame of the
  // bridge test.
  authority.command_grants["probe"] = {any_page};
  return authority;
}

// The window is matched by title, which open_window sets to the label; if several match, the last
// in the toplevel list wins, and null means none.
WebKitWebView* web_view_of_window(const std::string& title) {
  WebKitWebView* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (g_strcmp0(gtk_window_get_title(window), title.c_str()) == 0 && child &&
        WEBKIT_IS_WEB_VIEW(child))
      found = WEBKIT_WEB_VIEW(child);
  }
  // Frees the list only: gtk_window_list_toplevels does not reference the windows in it.
  g_list_free(toplevels);
  return found;
}

// Emission hook for decide-policy: values[0] is the emitting view, values[1] the decision,
// values[2] its type.
gboolean record_policy_request(GSignalInvocationHint*, guint count, const GValue* values,
                               gpointer data) {
  if (count < 3) return TRUE;
  PolicyRequest request;
  auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&values[1]));
  request.type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
  WebKitURIRequest* uri_request = nullptr;
  // A response decision gives the request of the response; navigation and new-window decisions
  // give a navigation action, whose mouse button is 0 when no mouse started it.
  if (request.type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    uri_request =
        webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  } else {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    uri_request = webkit_navigation_action_get_request(action);
    request.mouse_button = webkit_navigation_action_get_mouse_button(action);
  }
  const char* uri = uri_request ? webkit_uri_request_get_uri(uri_request) : nullptr;
  // A missing URI is kept as an empty string, so each decision still appears in the list.
  request.uri = uri ? uri : "";
  static_cast<std::vector<PolicyRequest>*>(data)->push_back(std::move(request));
  return TRUE;  // stays installed
}

// Handler for create on every watched view; the URI is recorded before null tells WebKit this
// handler supplies no new view.
GtkWidget* record_new_web_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  static_cast<std::vector<std::string>*>(data)->push_back(uri ? uri : "");
  return nullptr;  // no web view: nothing opens
}

// gdk_event_free also drops the window reference that click gives each event.
struct GdkEventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

}  // namespace

void WebViewTest::SetUp() {
  start_virtual_session();
  // A missing display or bus already failed the test; nothing of GTK or WebKit is touched then.
  if (HasFatalFailure()) return;
  // Referencing the class registers WebKitWebView's signals, so the lookups below find them before
  // any web view exists.
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
  // A hook sees every failure, whatever handler the backend may have that stops the signal.
  failure_hook_ = g_signal_add_emission_hook(
      g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW), 0,
      [](GSignalInvocationHint*, guint count, const GValue* values, gpointer data) -> gboolean {
        // load-failed carries the view, the load event, the failing URI and the GError, so the
        // error is values[3].
        if (count < 4) return TRUE;
        auto& views = static_cast<WebViewTest*>(data)->views_;
        const auto found = views.find(WEBKIT_WEB_VIEW(g_value_get_object(&values[0])));
        const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[3]));
        // Only views with a record from record_of keep their error; other views are ignored.
        if (found != views.end() && error) found->second->last_error = error->message;
        return TRUE;
      },
      this, nullptr);
  // This hook records decisions of every web view in the process, not just windows opened by
  // open_window.
  policy_hook_ = g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW),
                                            0, record_policy_request, &policy_requests_, nullptr);

  shell::AppContext context;
  context.config.identifier = "ir.kavro.webviewtest";
  context.package.package_name = "kavro-web-view-test";
  context.permissions = test_grants();
  context.assets = std::make_unique<PageAssets>(assets_);
  auto builder = shell::new_app_builder();
  // Every command is recorded first; only probe is answered here, with the page URL the shell
  // reports and the arguments as sent, while false leaves any other command to the shell.
  builder.command_handler([this](shell::CommandRequest& request) {
    commands_.push_back({request.name, request.page_url, request.window_label, request.arguments});
    if (request.name != "probe") return false;
    request.answer.resolve({{"page_url", request.page_url}, {"arguments", request.arguments}});
    return true;
  });
  auto built = std::move(builder).build(std::move(context));
  ASSERT_TRUE(built.has_value()) << built.error().text;
  app_.emplace(std::move(*built));
}

void WebViewTest::TearDown() {
  close_windows();
  app_.reset();
  if (policy_hook_)
    g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW),
                                  policy_hook_);
  if (failure_hook_)
    g_signal_remove_emission_hook(g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW),
                                  failure_hook_);
}

// Handlers are disconnected by their data before the window goes, so none can run with a record
// that views_.clear() frees. cancelled_ and served pages are kept, so a test looping over cases
// starts each case with empty recordings.
void WebViewTest::close_windows() {
  for (auto& [view, record] : views_) {
    g_signal_handlers_disconnect_by_data(view, record.get());
    g_signal_handlers_disconnect_by_data(view, &new_web_views_);
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  }
  views_.clear();
  policy_requests_.clear();
  new_web_views_.clear();
  commands_.clear();
  offered_.clear();
}

void WebViewTest::serve_asset(const std::string& key, std::string html) {
  (*assets_)[key] = std::move(html);
}

void WebViewTest::serve_http(const std::string& path, std::string html) {
  server_.route(
      path, {.headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = std::move(html)});
}

std::string WebViewTest::page_url(const std::string& path) const {
  return server_.url(path);
}

// Same port as page_url but host written as localhost; the tests treat it as a different origin
// from page_url.
std::string WebViewTest::other_origin_url(const std::string& path) const {
  return "http://localhost:" + std::to_string(server_.port()) + path;
}

// The first call for a view makes its record and connects its handlers; later calls return that
// same record. The record is heap-held, so the address passed to the handlers stays valid until
// close_windows.
WebViewTest::ViewRecord& WebViewTest::record_of(WebKitWebView* view) {
  auto& record = views_[view];
  if (record) return *record;
  record = std::make_unique<ViewRecord>();
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // Only finished loads are counted; a failed load also ends with
                     // WEBKIT_LOAD_FINISHED.
                     if (event == WEBKIT_LOAD_FINISHED)
                       ++static_cast<ViewRecord*>(data)->loads_ended;
                   }),
                   record.get());
  // Unless the backend handles the failure itself: then it decides about the error page.
  g_signal_connect(
      view, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) -> gboolean {
        // TRUE ends the emission here, so WebKit shows no error page.
        return TRUE;  // no error page: the view keeps what it showed
      }),
      record.get());
  g_signal_connect(view, "create", G_CALLBACK(record_new_web_view), &new_web_views_);
  return *record;
}

// Each offered URL is recorded with the window's label and allowed unless a test put it in
// cancelled_.
WebKitWebView* WebViewTest::open_window(const std::string& label, const std::string& url) {
  auto window = shell::WindowBuilder(app(), label, url)
                    .title(label)
                    .on_navigation([this, label](const shell::Url& offered) {
                      offered_.emplace_back(label, offered.text);
                      return !cancelled_.contains(offered.text);
                    })
                    .build();
  // EXPECT rather than ASSERT lets the function return a value; callers check the view for null.
  EXPECT_TRUE(window.has_value()) << window.error().text;
  WebKitWebView* view = web_view_of_window(label);
  EXPECT_NE(view, nullptr) << "no web view in the window " << label;
  if (!view) return nullptr;
  const auto& record = record_of(view);
  EXPECT_TRUE(wait_until([&] { return record.loads_ended > 0; })) << "the first page never loaded";
  return view;
}

// Example: with before at 1, the wait ends once a load brings loads_ended to 2. last_error is
// reset first, so an earlier load's error is never reported for this one.
LoadOutcome WebViewTest::load(WebKitWebView* view, const std::string& uri) {
  auto& record = record_of(view);
  const int before = record.loads_ended;
  record.last_error.reset();
  webkit_web_view_load_uri(view, uri.c_str());
  EXPECT_TRUE(wait_until([&] { return record.loads_ended > before; })) << uri << " never ended";
  return {record.last_error.has_value(), record.last_error.value_or("")};
}

// done is tried once before any wait; the 20 ms timer keeps the blocking iteration from sleeping
// past the deadline. The last result of done is returned.
bool WebViewTest::wait_until(const std::function<bool()>& done) {
  // The timer only wakes the loop so that the condition and the deadline are looked at.
  const guint waker = g_timeout_add(
      poll_interval_ms, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto end = std::chrono::steady_clock::now() + deadline;
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(waker);
  return held;
}

std::expected<nlohmann::json, std::string> WebViewTest::evaluate(WebKitWebView* view,
                                                                 const std::string& script) {
  struct Outcome {
    bool done = false;
    std::expected<nlohmann::json, std::string> value;
  };
  // Shared with the callback, which may come after a test that gave up on it has ended.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<Outcome>> held(
            static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome& outcome = **held;
        outcome.done = true;
        GErrorPtr error;
        const auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, GErrorOut(error)));
        if (!value) {
          outcome.value = std::unexpected(error ? error->message : "no value");
          return;
        }
        const GCharPtr json(jsc_value_to_json(value.get(), 0));
        // A result without JSON text becomes null.
        outcome.value = json ? nlohmann::json::parse(json.get()) : nlohmann::json();
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!wait_until([&] { return outcome->done; })) return std::unexpected("no answer");
  return outcome->value;
}

// A failed script becomes a test failure and null JSON, so callers can compare the result at once.
nlohmann::json WebViewTest::run_javascript(WebKitWebView* view, const std::string& script) {
  auto value = evaluate(view, script);
  if (!value) {
    ADD_FAILURE() << "the script " << script << " failed: " << value.error();
    return nullptr;
  }
  return *value;
}

// The script is evaluated again on each turn until its value equals expected; a failing evaluation
// ends the wait at once. The result is true only if the match came before the deadline.
bool WebViewTest::wait_for_javascript(WebKitWebView* view, const std::string& script,
                                      const nlohmann::json& expected) {
  std::expected<nlohmann::json, std::string> last;
  const bool seen = wait_until([&] {
    last = evaluate(view, script);
    return !last || *last == expected;
  });
  if (!last) {
    ADD_FAILURE() << "the script " << script << " failed: " << last.error();
    return false;
  }
  EXPECT_EQ(*last, expected) << script;
  return seen && *last == expected;
}

void WebViewTest::click(WebKitWebView* view, double x, double y, guint button) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  ASSERT_NE(window, nullptr) << "the web view is not on screen";
  // The page must have been laid out at its size, or the click would land outside it.
  ASSERT_TRUE(wait_for_javascript(
      view, "innerWidth > " + std::to_string(x) + " && innerHeight > " + std::to_string(y), true));
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  gint root_x = 0, root_y = 0;
  // Root coordinates fill x_root and y_root of both events.
  gdk_window_get_root_coords(window, static_cast<gint>(x), static_cast<gint>(y), &root_x, &root_y);
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    const std::unique_ptr<GdkEvent, GdkEventFree> event(gdk_event_new(type));
    auto& press = event->button;
    press.window = GDK_WINDOW(g_object_ref(window));  // the event's own reference
    press.send_event = TRUE;
    press.time = GDK_CURRENT_TIME;
    press.x = x;
    press.y = y;
    press.x_root = root_x;
    press.y_root = root_y;
    press.button = button;
    // The release carries the mask of the button it releases: button 1 gives GDK_BUTTON1_MASK,
    // button 2 gives GDK_BUTTON2_MASK.
    press.state = type == GDK_BUTTON_RELEASE ? (GDK_BUTTON1_MASK << (button - 1)) : 0;
    gdk_event_set_device(event.get(), pointer);
    gtk_main_do_event(event.get());
  }
}

// Response decisions are skipped: only navigation and new-window decisions mean WebKit asked about
// going to a URI.
bool WebViewTest::asked_about(const std::string& uri) const {
  for (const auto& request : policy_requests_)
    if (request.type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE && request.uri == uri) return true;
  return false;
}

// URLs come back in offering order with repeats kept, so times_offered can count them.
std::vector<std::string> WebViewTest::offered(const std::string& label) const {
  std::vector<std::string> urls;
  for (const auto& [window, url] : offered_)
    if (window == label) urls.push_back(url);
  return urls;
}

}  // namespace testing_support
