// The asset scheme on a real web view: the pages of the asset host are served, every other
// host of the scheme is refused.

#include <gtest/gtest.h>

#include <string>

#include "web_view_test.hpp"

namespace {

// Each case opens nothing new: it loads its URL into the web view of the window opened below.
class AssetScheme : public testing_support::WebViewTest {};

TEST_F(AssetScheme, ServesOnlyTheAssetHost) {
  serve_asset("/page.html", "<!doctype html><title>asset page</title>");
  WebKitWebView* view = open_window("main", "page.html");
  ASSERT_NE(view, nullptr);
  // The page's title proves the asset reader served the page, so a later refusal cannot come from
  // an empty asset store.
  ASSERT_EQ(run_javascript(view, "document.title"), "asset page");

  struct Case {
    const char* url;
    bool served;
  };
  // Only the bare host "localhost" is served, with or without query and fragment; a port, user
  // info, an IP address or a host that merely contains or extends "localhost" is refused.
  const Case cases[] = {
      {"kavro://localhost/page.html", true},
      {"kavro://localhost/page.html?query#fragment", true},
      {"kavro://other/page.html", false},
      {"kavro://localhost.other/page.html", false},
      {"kavro://localhostother/page.html", false},
      {"kavro://other.localhost/page.html", false},
      {"kavro://localhost:8080/page.html", false},
      {"kavro://user@localhost/page.html", false},
      {"kavro://127.0.0.1/page.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // load waits for load-finished, which WebKit also emits after a failed load, so refused cases
    // end too.
    const auto outcome = load(view, c.url);
    EXPECT_EQ(outcome.failed, !c.served) << outcome.error;
    if (!c.served) {
      EXPECT_EQ(outcome.error, "unknown asset host");
    }
    // A refused URL must never become the page's location.
    EXPECT_EQ(run_javascript(view, "location.href") == c.url, c.served);
  }
}

}  // namespace
