#pragma once

// A real web view of the GTK backend on the test program's own display: the fixture builds a
// shell on the platform backend, opens windows on pages of the asset scheme or of a local HTTP
// server, and spins the main loop until what a test waits for has happened or a generous
// deadline has passed. It also records what WebKit asked the backend (every policy decision,
// every request for a new web view), so that a test can wait for WebKit to have asked and then
// check what the backend made of it.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "support/http_test_server.hpp"

namespace testing_support {

// A decision WebKit asked of a web view, as it reached the signal.
struct PolicyRequest {
  WebKitPolicyDecisionType type{};
  std::string uri;
  guint mouse_button = 0;  // of a navigation or new-window action; 0 when no button
};

// A program command as the shell handed it to the program.
struct ReceivedCommand {
  std::string name;
  std::string page_url;
  std::string window;
  nlohmann::json arguments;
};

// How a load through the fixture ended.
struct LoadOutcome {
  bool failed = false;
  std::string error;  // WebKit's text for a failed load
};

class WebViewTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Serves `html` on the asset scheme under `key` ("/page.html"); set before the page loads.
  void serve_asset(const std::string& key, std::string html);
  // Serves `html` from the local HTTP server under `path`.
  void serve_http(const std::string& path, std::string html);
  // The local server's page on its own origin, http://127.0.0.1:PORT, and on another one,
  // http://localhost:PORT, that reaches the same server.
  std::string page_url(const std::string& path) const;
  std::string other_origin_url(const std::string& path) const;

  // Builds the window `label` on `url` and waits until its first load has ended. The window's
  // navigation handler records every URL offered to it and cancels the ones in `cancelled_`.
  WebKitWebView* open_window(const std::string& label, const std::string& url);

  // Closes every window and forgets what was recorded of them, for a test's next case.
  void close_windows();

  // Loads `uri` in the view as the user would and waits until the load has ended. A failed
  // load shows no error page: the view keeps the document it had.
  LoadOutcome load(WebKitWebView* view, const std::string& uri);

  // Spins the main loop until `done` holds; false once the deadline has passed.
  bool wait_until(const std::function<bool()>& done);

  // The JSON value of `script` run in the view's main frame; null for undefined, and a failure
  // of the test when the script throws or never answers.
  nlohmann::json run_javascript(WebKitWebView* view, const std::string& script);
  // Runs `script` until its value is `expected`; false when it never was before the deadline.
  bool wait_for_javascript(WebKitWebView* view, const std::string& script,
                           const nlohmann::json& expected);

  // A click of mouse `button` (1 left, 2 middle) at the view's point (x, y), through GTK as
  // the window system would deliver it.
  void click(WebKitWebView* view, double x, double y, guint button);

  // Whether WebKit has asked for a decision on a navigation or new window to `uri`.
  bool asked_about(const std::string& uri) const;
  // The URLs that `label`'s navigation handler was offered, in order.
  std::vector<std::string> offered(const std::string& label) const;

  shell::AppHandle app() const { return app_->handle(); }

  HttpTestServer server_;
  std::set<std::string> cancelled_;
  std::vector<PolicyRequest> policy_requests_;
  std::vector<std::string> new_web_views_;  // the URLs WebKit wanted a new web view for
  // Every program command a page sent, as the shell handed it over; "probe" is answered with
  // the URL and arguments the shell saw.
  std::vector<ReceivedCommand> commands_;

 private:
  // What the fixture follows of one web view.
  struct ViewRecord {
    int loads_ended = 0;
    std::optional<std::string> last_error;
  };
  ViewRecord& record_of(WebKitWebView* view);
  // The script's JSON value, or why there is none.
  std::expected<nlohmann::json, std::string> evaluate(WebKitWebView* view,
                                                      const std::string& script);

  std::shared_ptr<std::map<std::string, std::string>> assets_ =
      std::make_shared<std::map<std::string, std::string>>();
  std::optional<shell::App> app_;
  std::vector<std::pair<std::string, std::string>> offered_;  // window, URL
  std::map<WebKitWebView*, std::unique_ptr<ViewRecord>> views_;
  gulong policy_hook_ = 0;
  gulong failure_hook_ = 0;
};

}  // namespace testing_support
