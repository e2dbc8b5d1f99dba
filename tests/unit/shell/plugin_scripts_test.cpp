/*
 * Runs each plugin's page script in a bare JavaScriptCore context that plays the page, and checks
 * which window members it adds and which bridge commands the page's use of it sends. ScriptPage
 * evaluates scripts and turns an exception into its report text. It reads values back through
 * JSON.stringify, and tells new window members apart from those already there after the prelude.
 * Further tests check how dialogs and notifications behave, that os values are escaped into an
 * ASCII-only script, that the bridge script posts through the function the backend names, and that
 * a built app holds the opener plugin's state.
 */
#include <glib-object.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "fake_backend.hpp"
#include "fake_page.hpp"
#include "os_info.hpp"
#include "shell/app.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/plugins.hpp"

namespace {

// Deleter that drops a GObject reference, so Owned releases JSC contexts and values when it goes
// out of scope.
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectUnref>;

// Strings from jsc_exception_report and jsc_value_to_string belong to the caller and are released
// with g_free.
struct GFree {
  void operator()(char* text) const { g_free(text); }
};

// A page without a browser: a JavaScriptCore context whose global object stands in for window,
// with a fake bridge that records every command and refuses it as the gate does, and just enough
// DOM for the scripts to run.
constexpr std::string_view page_prelude = R"JS(
var window = globalThis;
var calls = [];
var listeners = [];
window.addEventListener = (type, listener) => { listeners.push([type, listener]); };
class HTMLAnchorElement {
  constructor(href, target) {
    this.href = href;
    this.target = target;
    this.protocol = href.slice(0, href.indexOf(":") + 1);
  }
}
function click(anchor, keys) {
  const event = Object.assign({ defaultPrevented: false, button: 0, metaKey: false, altKey: false,
                                ctrlKey: false, shiftKey: false }, keys);
  event.composedPath = () => [anchor, window];
  event.preventDefault = () => { event.defaultPrevented = true; };
  for (const [type, listener] of listeners) if (type === "click") listener(event);
  return event.defaultPrevented;
}
)JS";

// The bridge is defined with defineProperty's defaults (not writable, not configurable) and
// frozen, so scripts cannot replace invoke. Every call is recorded in calls as [cmd] or [cmd,
// args] and rejected with the refusal text the dialog test later reads back.
constexpr std::string_view fake_bridge = R"JS(
Object.defineProperty(window, "__KAVRO_SHELL_INTERNALS__", {
  value: Object.freeze({
    invoke: (cmd, args) => {
      calls.push(args === undefined ? [cmd] : [cmd, args]);
      return Promise.reject("Command " + cmd + " not allowed by ACL");
    },
  }),
});
)JS";

class ScriptPage {
 public:
  // The prelude and the bridge run before globals_ is taken, so new_globals lists only what later
  // scripts add. Passing false leaves __KAVRO_SHELL_INTERNALS__ undefined, as on a page without
  // the bridge.
  explicit ScriptPage(bool with_bridge = true) : context_(jsc_context_new()) {
    EXPECT_EQ(run(page_prelude), std::nullopt);
    if (with_bridge) {
      EXPECT_EQ(run(fake_bridge), std::nullopt);
    }
    globals_ = json("Object.getOwnPropertyNames(window)");
  }

  // Runs a script to its end, promise reactions included; the exception's report if it threw.
  std::optional<std::string> run(std::string_view script) {
    // The result is not used, but it must still be released. Whether the script threw is read from
    // the context afterwards.
    const Owned<JSCValue> value(
        jsc_context_evaluate(context_.get(), script.data(), static_cast<gssize>(script.size())));
    JSCException* exception = jsc_context_get_exception(context_.get());
    if (!exception) return std::nullopt;
    const std::unique_ptr<char, GFree> report(jsc_exception_report(exception));
    // Clearing the exception keeps a past failure from being seen again by the next run or json
    // call.
    jsc_context_clear_exception(context_.get());
    return std::string(report.get());
  }

  // The expression's value as JSON ("undefined" when it has none).
  nlohmann::json json(std::string_view expression) {
    // Wrapping the expression in JSON.stringify yields text for any value JSON can hold. A
    // function or symbol stringifies to undefined, just as undefined itself does.
    const std::string script = "JSON.stringify(" + std::string(expression) + ")";
    const Owned<JSCValue> value(jsc_context_evaluate(context_.get(), script.c_str(), -1));
    if (jsc_context_get_exception(context_.get())) {
      const std::unique_ptr<char, GFree> report(
          jsc_exception_report(jsc_context_get_exception(context_.get())));
      jsc_context_clear_exception(context_.get());
      ADD_FAILURE() << expression << ": " << report.get();
      // After the failure is recorded, a null value is returned so the test can go on and report
      // further mismatches.
      return nullptr;
    }
    if (jsc_value_is_undefined(value.get())) return "undefined";
    const std::unique_ptr<char, GFree> text(jsc_value_to_string(value.get()));
    // The text is parsed back so that expected values compare as JSON structures rather than as
    // JavaScript source.
    return nlohmann::json::parse(text.get());
  }

  // What the scripts run so far added to window.
  std::set<std::string> new_globals() {
    std::set<std::string> added;
    // A name counts only if it was absent after the prelude, so members that a script merely
    // reassigns are not listed.
    for (const auto& name : json("Object.getOwnPropertyNames(window)"))
      if (std::ranges::find(globals_, name) == globals_.end())
        added.insert(name.get<std::string>());
    return added;
  }

 private:
  Owned<JSCContext> context_;
  nlohmann::json globals_;
};

struct ScriptCase {
  // factory builds a fresh plugin for every page. window_members is the exact set of names its
  // script must add, so an extra global fails the case too.
  std::unique_ptr<shell::Plugin> (*factory)();
  std::string_view name;
  std::set<std::string> window_members;
  // Page code that uses what the script set up, and the commands it must send.
  std::string_view use;
  std::string_view commands;
};

// Expected commands use the [cmd] or [cmd, args] form that fake_bridge records. In the opener
// case, only the _blank https link and the ctrl-clicked mailto link reach open_url. The
// same-window link, the javascript: URL, the middle click and the click already prevented send
// nothing.
const ScriptCase script_cases[] = {
    {shell::init_dialog_plugin,
     "dialog",
     {"alert", "confirm"},
     R"JS(
       alert(7);
       window.confirmAnswer = confirm("sure?") instanceof Promise;
     )JS",
     R"([["plugin:dialog|message", {"message": "7"}],
         ["plugin:dialog|confirm", {"message": "sure?"}]])"},
    {shell::init_notification_plugin,
     "notification",
     {"Notification"},
     R"JS(
       new Notification("Kavro", {body: "2 new"});
       Notification.requestPermission().catch(() => {});
     )JS",
     R"([["plugin:notification|notify", {"options": {"title": "Kavro", "body": "2 new"}}],
         ["plugin:notification|request_permission"]])"},
    {shell::init_os_plugin, "os", {"__KAVRO_OS_PLUGIN_INTERNALS__"}, "", "[]"},
    {shell::init_opener_plugin,
     "opener",
     {},
     R"JS(
       click(new HTMLAnchorElement("https://kavro.ir/same", ""));
       click(new HTMLAnchorElement("https://example.org/new", "_blank"));
       click(new HTMLAnchorElement("mailto:a@example.org", ""), {ctrlKey: true});
       click(new HTMLAnchorElement("javascript:void(0)", "_blank"));
       click(new HTMLAnchorElement("https://example.org/middle", "_blank"), {button: 1});
       click(new HTMLAnchorElement("https://example.org/handled", "_blank"),
             {defaultPrevented: true});
     )JS",
     R"([["plugin:opener|open_url", {"url": "https://example.org/new"}],
         ["plugin:opener|open_url", {"url": "mailto:a@example.org"}]])"},
};

TEST(PluginScripts, RunInAPageAndSendTheirCommands) {
  // Each case gets its own page, so one plugin's globals and recorded calls never mix with
  // another's.
  for (const auto& expected : script_cases) {
    SCOPED_TRACE(expected.name);
    auto plugin = expected.factory();
    EXPECT_EQ(plugin->name(), expected.name);
    ScriptPage page;
    EXPECT_EQ(page.run(plugin->page_script()), std::nullopt);
    EXPECT_EQ(page.new_globals(), expected.window_members);
    EXPECT_EQ(page.run(expected.use), std::nullopt);
    EXPECT_EQ(page.json("calls"), nlohmann::json::parse(expected.commands));
  }
}

TEST(PluginScripts, LeaveAPageWithoutTheBridgeAlone) {
  for (const auto& expected : script_cases) {
    // The os case is skipped; every other script must add nothing to window when
    // __KAVRO_SHELL_INTERNALS__ is absent.
    if (expected.window_members.contains("__KAVRO_OS_PLUGIN_INTERNALS__")) continue;
    SCOPED_TRACE(expected.name);
    ScriptPage page(false);
    EXPECT_EQ(page.run(expected.factory()->page_script()), std::nullopt);
    EXPECT_EQ(page.new_globals(), std::set<std::string>{});
  }
}

// Both scripts share one page here. alert returns undefined at once, while confirm returns a
// promise that rejects with the bridge's refusal text.
TEST(PluginScripts, DialogsAndNotificationsBehaveAsThePageExpects) {
  ScriptPage page;
  EXPECT_EQ(page.run(shell::init_dialog_plugin()->page_script()), std::nullopt);
  EXPECT_EQ(page.run(shell::init_notification_plugin()->page_script()), std::nullopt);
  EXPECT_EQ(page.run("var settled = [];"
                     "confirm('sure?').catch((e) => settled.push(String(e)));"
                     "var alerted = alert('hi');"),
            std::nullopt);
  EXPECT_EQ(page.json("alerted"), "undefined");
  EXPECT_EQ(page.json("settled"),
            nlohmann::json({"Command plugin:dialog|confirm not allowed by ACL"}));
  // "default" only until the script's own promise reaction has run.
  ScriptPage fresh;
  EXPECT_EQ(fresh.run(std::string(shell::init_notification_plugin()->page_script()) +
                      "var atStart = Notification.permission;"),
            std::nullopt);
  EXPECT_EQ(fresh.json("atStart"), "default");
  EXPECT_EQ(fresh.json("Notification.permission"), "denied");
  // Assigning to permission must throw "Readonly property" instead of changing it, and the value
  // stays denied.
  EXPECT_EQ(
      fresh.run("var assigned = 'no error';"
                "try { Notification.permission = 'granted'; } catch (e) { assigned = e.message; }"),
      std::nullopt);
  EXPECT_EQ(fresh.json("assigned"), "Readonly property");
  EXPECT_EQ(fresh.json("Notification.permission"), "denied");
}

// The values the os script hands the page, read back in the page.
nlohmann::json os_values_in_page(const std::string& script,
                                 std::set<std::string>* globals = nullptr) {
  // Fails unless the os object is frozen, then returns its contents. When globals is given, it
  // also receives the names the script added.
  ScriptPage page;
  EXPECT_EQ(page.run(script), std::nullopt);
  if (globals) *globals = page.new_globals();
  EXPECT_EQ(page.json("Object.isFrozen(window.__KAVRO_OS_PLUGIN_INTERNALS__)"), true);
  return page.json("window.__KAVRO_OS_PLUGIN_INTERNALS__");
}

TEST(OsPageScript, EveryValueStaysInsideItsString) {
  struct Case {
    std::string_view label;
    std::string value;
    std::string read_back;
  };
  const Case cases[] = {
      {"quote breakout", R"(6.1"}); window.owned = 1; ({"x":")",
       R"(6.1"}); window.owned = 1; ({"x":")"},
      {"backslash and closing tag", "6.1\\\"</script>", "6.1\\\"</script>"},
      {"line terminators", "a\nb\rc\u2028d\u2029e", "a\nb\rc\u2028d\u2029e"},
      {"bytes that are not UTF-8", "6.1\xff\xfe", "6.1\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The fields, in the order the expected JSON lists them, are eol, os_type, platform, family,
    // version and arch, then exe_extension. The hostile value goes into both version and arch.
    const shell::OsValues values{"\n", "linux", "linux", "unix", c.value, c.value, ""};
    const auto script = shell::os_page_script(values);
    // Every byte of the script must be below 0x80, so any non-ASCII character reaches the page
    // only as an escape. Bytes that are not valid UTF-8 come back as one U+FFFD each.
    EXPECT_TRUE(std::all_of(script.begin(), script.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
    std::set<std::string> globals;
    EXPECT_EQ(os_values_in_page(script, &globals), (nlohmann::json{{"eol", "\n"},
                                                                   {"os_type", "linux"},
                                                                   {"platform", "linux"},
                                                                   {"family", "unix"},
                                                                   {"version", c.read_back},
                                                                   {"arch", c.read_back},
                                                                   {"exe_extension", ""}}));
    // Exactly one member is added, so the quote-breakout value never ran as code and window.owned
    // does not exist.
    EXPECT_EQ(globals, std::set<std::string>{"__KAVRO_OS_PLUGIN_INTERNALS__"});
  }
}

TEST(OsPageScript, DescribesThisMachine) {
  // Uses the values the plugin reads from this machine. Only the Linux answers are fixed; version
  // and arch need only be non-empty.
  const auto values = os_values_in_page(std::string(shell::init_os_plugin()->page_script()));
  ASSERT_TRUE(values.is_object());
  EXPECT_EQ(values["os_type"], "linux");
  EXPECT_EQ(values["family"], "unix");
  EXPECT_FALSE(values["version"].get<std::string>().empty());
  EXPECT_FALSE(values["arch"].get<std::string>().empty());
}

TEST(BridgeScript, PostsThroughTheFunctionTheBackendNames) {
  const testing_support::FakePage shell_page;
  // The page gets no fake bridge. The test defines the posting function itself under the name the
  // fake backend uses, then runs the first page script the backend recorded for the first window.
  ScriptPage page(false);
  EXPECT_EQ(page.run("var posted = [];"
                     "window." +
                     std::string(testing_support::fake_bridge_function) +
                     " = (payload, resolve, reject) => {"
                     "  posted.push(JSON.parse(payload));"
                     "  resolve('answered');"
                     "};"),
            std::nullopt);
  EXPECT_EQ(page.run(shell_page.backend->windows.at(0).page_scripts.at(0).source), std::nullopt);
  // invoke must post its cmd and args together with the page's key, then pass the function's
  // resolve value back to the caller as its answer.
  EXPECT_EQ(page.run("window.__KAVRO_SHELL_INTERNALS__.invoke('ping', {n: 1})"
                     "  .then((answer) => posted.push(answer));"),
            std::nullopt);
  EXPECT_EQ(page.json("posted"),
            nlohmann::json::array(
                {{{"cmd", "ping"}, {"args", {{"n", 1}}}, {"key", shell_page.key}}, "answered"}));
}

TEST(OpenerPlugin, ManagesItsStateAndLetsEveryNavigationThrough) {
  // An empty asset table, copied into the context so the app has an asset source.
  static const shell::EmbeddedAssetTable no_assets({}, {}, {});
  shell::AppContext context;
  context.config.identifier = "test.app";
  context.assets = std::make_unique<shell::EmbeddedAssetTable>(no_assets);

  auto opener = shell::init_opener_plugin();
  shell::Url url;
  url.text = "https://example.com/";
  url.scheme = "https";
  url.host = "example.com";
  // allow_navigation is asked before the plugin is handed to the builder, with a Url that has only
  // text, scheme and host filled in.
  EXPECT_TRUE(opener->allow_navigation(url));

  shell::AppBuilder builder(
      testing_support::fake_backend(std::make_shared<testing_support::FakeBackendLog>()));
  builder.plugin(std::move(opener)).plugin(shell::init_dialog_plugin());
  auto app = std::move(builder).build(std::move(context));
  ASSERT_TRUE(app.has_value()) << app.error().text;
  // try_state gives a null pointer when no state of that type is managed, so this checks that
  // building the app stored OpenerState.
  EXPECT_NE(app->handle().try_state<shell::OpenerState>(), nullptr);
  // Running to the end drops the managed state, whose dialog entry holds the app itself.
  EXPECT_EQ(std::move(*app).run(), 0);
}

}  // namespace
