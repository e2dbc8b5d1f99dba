// What the backend makes of WebKit's navigation and new-window decisions on a real web view.
// A test waits until WebKit has asked about the navigation it started, then looks at what the
// navigation handler was offered and at what the window shows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "web_view_test.hpp"

using testing::IsEmpty;

namespace {

// A page whose link covers the window, so that a click anywhere follows it.
std::string page_with_link(const std::string& target, const std::string& attributes = "") {
  return "<!doctype html><title>start</title><a id=link href=\"" + target + "\" " + attributes +
         " style=\"position:fixed;inset:0\">link</a><script>window.marker = \"kept\";</script>";
}
constexpr const char* next_page = "<!doctype html><title>next</title>";

// The point the clicks land on, inside the link.
constexpr double x = 40, y = 40;

class NavigationDecision : public testing_support::WebViewTest {
 protected:
  std::size_t times_offered(const std::string& url) const {
    const auto urls = offered("main");
    return static_cast<std::size_t>(std::count(urls.begin(), urls.end(), url));
  }
  bool server_was_asked(const std::string& path) const {
    const auto requests = server_.requests();
    return std::any_of(requests.begin(), requests.end(),
                       [&](const auto& request) { return request.target == path; });
  }
  // The window still shows the same document: neither replaced nor reloaded.
  void expect_page_kept(WebKitWebView* view, const std::string& url) {
    EXPECT_EQ(run_javascript(view, "window.marker"), "kept");
    EXPECT_EQ(run_javascript(view, "location.href"), url);
    EXPECT_STREQ(webkit_web_view_get_uri(view), url.c_str());
  }
};

TEST_F(NavigationDecision, ATopLevelNavigationOfThePageIsOfferedOnce) {
  struct Case {
    const char* how;
    bool other_origin;
  };
  const Case cases[] = {{"click", false}, {"script", false}, {"script", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.other_origin ? " to another origin" : ""));
    const std::string name = std::to_string(&c - cases);
    const std::string next_path = "/next-" + name + ".html";
    const std::string next = c.other_origin ? other_origin_url(next_path) : page_url(next_path);
    serve_http("/start-" + name + ".html", page_with_link(next));
    serve_http(next_path, next_page);
    WebKitWebView* view = open_window("main", page_url("/start-" + name + ".html"));
    ASSERT_NE(view, nullptr);
    if (std::string(c.how) == "click")
      click(view, x, y, 1);
    else
      // Once the script has answered, so that leaving the page cannot swallow the answer.
      run_javascript(view,
                     "setTimeout(() => location.href = " + nlohmann::json(next).dump() + "); 0");
    EXPECT_TRUE(wait_for_javascript(view, "document.title", "next"));
    EXPECT_EQ(times_offered(next), 1u);
    close_windows();
  }
}

TEST_F(NavigationDecision, ACancelledNavigationKeepsThePage) {
  const std::string start = page_url("/start.html"), next = page_url("/next.html");
  serve_http("/start.html", page_with_link(next));
  serve_http("/next.html", next_page);
  cancelled_.insert(next);
  WebKitWebView* view = open_window("main", start);
  ASSERT_NE(view, nullptr);
  click(view, x, y, 1);
  ASSERT_TRUE(wait_until([&] { return times_offered(next) > 0; }));
  expect_page_kept(view, start);
  EXPECT_EQ(times_offered(next), 1u);
  EXPECT_FALSE(server_was_asked("/next.html")) << "a cancelled navigation reached the server";
}

// The case a frame of another origin could abuse: it moves itself to a page of the window's
// own origin. That is the frame's business; the handler decides for the window only.
TEST_F(NavigationDecision, AFramesOwnNavigationIsNotOffered) {
  const std::string top = page_url("/framed.html"), target = page_url("/target.html");
  serve_http("/framed.html",
             "<!doctype html><title>top</title><script>window.marker = \"kept\";</script>"
             "<iframe src=\"" +
                 other_origin_url("/frame.html") +
                 "\" onload=\"window.loads = (window.loads || 0) + 1\"></iframe>");
  serve_http("/frame.html", "<!doctype html><script>onload = () => location.href = " +
                                nlohmann::json(target).dump() + ";</script>");
  serve_http("/target.html", "<!doctype html><title>target</title>");
  WebKitWebView* view = open_window("main", top);
  ASSERT_NE(view, nullptr);
  // Loaded twice: its first page, then the page it moved itself to.
  ASSERT_TRUE(wait_for_javascript(view, "window.loads", 2));
  EXPECT_TRUE(asked_about(target));
  EXPECT_TRUE(server_was_asked("/target.html")) << "the frame's navigation went on unasked";
  EXPECT_EQ(times_offered(target), 0u);
  expect_page_kept(view, top);
}

// WebKit asks to follow a middle-clicked link in the frame itself; the shell opens nothing.
TEST_F(NavigationDecision, AMiddleClickDoesNothing) {
  const std::string start = page_url("/start.html"), next = page_url("/next.html");
  serve_http("/start.html", page_with_link(next));
  serve_http("/next.html", next_page);
  WebKitWebView* view = open_window("main", start);
  ASSERT_NE(view, nullptr);
  click(view, x, y, 2);
  ASSERT_TRUE(wait_until([&] { return asked_about(next); })) << "WebKit never saw the click";
  for (const auto& request : policy_requests_) {
    if (request.uri == next) {
      EXPECT_EQ(request.mouse_button, 2u);
    }
  }
  // Anything the decision set off in the web process has reached us after one more round trip.
  run_javascript(view, "0");
  EXPECT_EQ(times_offered(next), 0u);
  EXPECT_THAT(new_web_views_, IsEmpty());
  expect_page_kept(view, start);
  EXPECT_FALSE(server_was_asked("/next.html"));
}

TEST_F(NavigationDecision, ANewWindowIsRefused) {
  struct Case {
    const char* what;
    std::string (*page)(const std::string& next);
  };
  const Case cases[] = {
      {"a link to a new window",
       [](const std::string& next) { return page_with_link(next, "target=\"_blank\""); }},
      {"a form sent to a new window",
       [](const std::string& next) {
         return "<!doctype html><title>start</title><script>window.marker = \"kept\";</script>"
                "<form method=post action=\"" +
                next +
                "\" target=\"_blank\"><input type=submit "
                "style=\"position:fixed;inset:0\"></form>";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::to_string(&c - cases);
    const std::string start = page_url("/start-" + name + ".html");
    const std::string next_path = "/next-" + name + ".html", next = page_url(next_path);
    serve_http("/start-" + name + ".html", c.page(next));
    serve_http(next_path, next_page);
    WebKitWebView* view = open_window("main", start);
    ASSERT_NE(view, nullptr);
    click(view, x, y, 1);
    ASSERT_TRUE(wait_until([&] { return asked_about(next); })) << "WebKit never saw the click";
    run_javascript(view, "0");
    EXPECT_THAT(new_web_views_, IsEmpty());
    EXPECT_EQ(times_offered(next), 0u);
    expect_page_kept(view, start);
    EXPECT_FALSE(server_was_asked(next_path));
    close_windows();
  }
}

}  // namespace
