// Events between the shell and the pages of two windows on real web views: an event reaches
// the listeners of its name in every window, and a page's unlisten removes its own listener
// only, though the other window's page numbers its listeners the same way.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "web_view_test.hpp"

namespace {

// listen(name) registers a listener that keeps what it hears in `heard`.
constexpr const char* events_page = R"(<!doctype html><script>
window.heard = [];
window.listen = name => {
  const shell = window.__KAVRO_SHELL_INTERNALS__;
  const handler = shell.transformCallback(message => heard.push([name, message.event, message.payload]));
  return shell.invoke("plugin:event|listen", {event: name, handler: handler});
};
window.unlisten = handler =>
  window.__KAVRO_SHELL_INTERNALS__.invoke("plugin:event|unlisten", {handler: handler});
</script>)";

class EventDelivery : public testing_support::WebViewTest {
 protected:
  // Every page registers "ping" as handler 1 and "other" as handler 2.
  void SetUp() override {
    WebViewTest::SetUp();
    serve_asset("/events.html", events_page);
    for (const char* label : {"one", "two"}) {
      WebKitWebView* view = open_window(label, "events.html");
      ASSERT_NE(view, nullptr);
      run_javascript(view,
                     "Promise.all([listen(\"ping\"), listen(\"other\")])"
                     ".then(handlers => window.handlers = handlers); 0");
      ASSERT_TRUE(wait_for_javascript(view, "window.handlers", {1, 2})) << label;
      windows_[label] = view;
    }
  }

  // What the page heard, once it has heard `count` things.
  nlohmann::json heard_by(const std::string& label, std::size_t count) {
    wait_for_javascript(windows_[label], "heard.length >= " + std::to_string(count), true);
    return run_javascript(windows_[label], "heard");
  }

  std::map<std::string, WebKitWebView*> windows_;
};

TEST_F(EventDelivery, AnEventReachesTheListenersOfItsNameInEveryWindow) {
  ASSERT_TRUE(app().emit("ping", 7).has_value());
  ASSERT_TRUE(app().emit("other", "x").has_value());
  const nlohmann::json both = {{"ping", "ping", 7}, {"other", "other", "x"}};
  EXPECT_EQ(heard_by("one", 2), both);
  EXPECT_EQ(heard_by("two", 2), both);
}

TEST_F(EventDelivery, UnlistenRemovesTheListenerOfItsOwnWindowOnly) {
  run_javascript(windows_["one"], "unlisten(1).then(() => window.unlistened = true); 0");
  ASSERT_TRUE(wait_for_javascript(windows_["one"], "window.unlistened", true));
  ASSERT_TRUE(app().emit("ping", 8).has_value());
  EXPECT_EQ(heard_by("two", 1), nlohmann::json({{"ping", "ping", 8}}));
  // The emit's script reached this page before the question does.
  EXPECT_EQ(run_javascript(windows_["one"], "heard"), nlohmann::json::array());
}

}  // namespace
