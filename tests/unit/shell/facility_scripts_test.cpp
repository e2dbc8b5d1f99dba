/*
 * Checks the page scripts that the dialog, notification, os and opener plugins inject, without
 * running them. A bracket matcher confirms that each script is one self-called function. Regexes
 * collect the plugin command names it sends and the window members it sets. The os script's frozen
 * literal is parsed back as JSON to show that hostile values stay inside their strings. The last
 * test builds an app with the opener and dialog plugins and runs it to the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>

#include "fake_backend.hpp"
#include "os_info.hpp"
#include "shell/app.hpp"
#include "shell/facilities.hpp"
#include "shell/opener.hpp"

using testing::HasSubstr;

namespace {

// Without a JavaScript engine, bracket structure is what catches a broken script: for each
// opening bracket outside strings and comments, where it closes. nullopt when the brackets
// do not pair up or a string or comment never ends.
std::optional<std::map<size_t, size_t>> bracket_pairs(std::string_view script) {
  // pairs maps each opening bracket's index to its closing index; open is the stack of brackets
  // not yet closed.
  std::map<size_t, size_t> pairs;
  std::vector<size_t> open;
  for (size_t at = 0; at < script.size(); ++at) {
    const char c = script[at];
    // A quote starts a string that runs to the next matching quote. A backslash skips the
    // character after it.
    if (c == '"' || c == '\'' || c == '`') {
      for (++at; at < script.size() && script[at] != c; ++at) {
        if (script[at] == '\\') ++at;
        // Single- and double-quoted strings may not span lines; backtick templates may.
        if (c != '`' && (script[at] == '\n' || script[at] == '\r')) return std::nullopt;
      }
      // Reaching the end while still inside a string means it never closed.
      if (at >= script.size()) return std::nullopt;
    } else if (script.substr(at, 2) == "//") {
      // A line comment ends at its newline, which the loop's ++at then steps past. With no
      // newline, the rest of the script is comment.
      at = script.find('\n', at);
      if (at == std::string_view::npos) break;
    } else if (script.substr(at, 2) == "/*") {
      // at lands on the '*' of the closer, and this ++at plus the loop's step past both of its
      // characters.
      at = script.find("*/", at + 2);
      if (at == std::string_view::npos) return std::nullopt;
      ++at;
    } else if (c == '(' || c == '[' || c == '{') {
      open.push_back(at);
    } else if (c == ')' || c == ']' || c == '}') {
      if (open.empty()) return std::nullopt;
      const char opener = script[open.back()];
      // The kinds must match. With three kinds, testing '(' and '[' decides '{' as well.
      if ((opener == '(') != (c == ')') || (opener == '[') != (c == ']')) return std::nullopt;
      pairs[open.back()] = at;
      open.pop_back();
    }
  }
  // Any bracket left open fails the whole script.
  if (!open.empty()) return std::nullopt;
  return pairs;
}

// The whole script is one immediately called function, so nothing it declares is global.
void expect_single_wrapper(std::string_view script) {
  EXPECT_TRUE(script.starts_with("(() => {") || script.starts_with("(function"));
  auto pairs = bracket_pairs(script);
  ASSERT_TRUE(pairs.has_value()) << "brackets or strings do not pair up:\n" << script;
  // Trailing spaces and newlines are ignored when finding where the script ends.
  const auto end = script.find_last_not_of(" \n");
  ASSERT_NE(end, std::string_view::npos);
  const auto body = script.substr(0, end + 1);
  ASSERT_TRUE(body.ends_with(")();")) << script;
  // The '(' at index 0 must close at the ')' just before the final "();". For a body of length n
  // ending in ")();", that is index n-4, so no code lies after the wrapper.
  EXPECT_EQ(pairs->at(0), body.size() - 4) << "code outside the wrapper:\n" << script;
}

// Collects the first capture group of every match, with duplicates merged.
std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    found.insert((*it)[1]);
  return found;
}

// One plugin's expectations: how to make it, its name, the command suffixes its script sends, and
// the window members it assigns or defines.
struct ScriptCase {
  std::unique_ptr<shell::Plugin> (*factory)();
  std::string_view name;
  std::set<std::string> commands;  // after "plugin:NAME|"
  std::set<std::string> window_members;
};

const ScriptCase script_cases[] = {
    {shell::init_dialog_plugin, "dialog", {"message", "confirm"}, {"alert", "confirm"}},
    {shell::init_notification_plugin,
     "notification",
     {"notify", "request_permission"},
     {"Notification"}},
    {shell::init_os_plugin, "os", {}, {"__KAVRO_OS_PLUGIN_INTERNALS__"}},
    {shell::init_opener_plugin, "opener", {"open_url"}, {}},
};

TEST(FacilityScripts, NameCommandsGlobalsAndShape) {
  // command catches any double-quoted string starting with "plugin:". assigned catches "window.X
  // =" but not "==". defined catches the name in a defineProperty call on window.
  const std::regex command(R"("(plugin:[^"]*)\")");
  const std::regex assigned(R"(window\.([A-Za-z_$][\w$]*)\s*=[^=])");
  const std::regex defined(R"(defineProperty\(\s*window\s*,\s*"([^"]*)\")");
  for (const auto& expected : script_cases) {
    SCOPED_TRACE(expected.name);
    auto plugin = expected.factory();
    EXPECT_EQ(plugin->name(), expected.name);
    const std::string script(plugin->page_script());

    expect_single_wrapper(script);
    EXPECT_GE(script.size(), 200u);
    EXPECT_LE(script.size(), 800u);

    std::set<std::string> commands;
    for (const auto& suffix : expected.commands)
      commands.insert("plugin:" + std::string(expected.name) + "|" + suffix);
    // The sets must be equal, so a script may send no plugin command beyond those listed; the os
    // script sends none.
    EXPECT_EQ(matches(script, command), commands);

    auto members = matches(script, assigned);
    members.merge(matches(script, defined));
    EXPECT_EQ(members, expected.window_members);

    // Only scripts that send commands must refer to the shell internals object.
    if (!commands.empty()) {
      EXPECT_THAT(script, HasSubstr("window.__KAVRO_SHELL_INTERNALS__"));
    }
  }
}

// The literal that the os script freezes, read back as JSON.
nlohmann::json frozen_os_values(std::string_view script) {
  // Parses the text between the parentheses of the first Object.freeze( call as JSON. Returns null
  // when the call is missing or the brackets do not pair, and a discarded value when parsing
  // fails, because exceptions are off.
  const std::string_view call = "Object.freeze(";
  const auto open = script.find(call);
  if (open == std::string_view::npos) return nullptr;
  auto pairs = bracket_pairs(script);
  if (!pairs) return nullptr;
  // start is the index of the '(' that ends the call text, which is the key into pairs.
  const auto start = open + call.size() - 1;
  const auto literal = script.substr(start + 1, pairs->at(start) - start - 1);
  return nlohmann::json::parse(literal, nullptr, false);
}

// Hostile version and arch strings must come back unchanged from the frozen literal. The whole
// script must stay 7-bit ASCII, and bytes that are not UTF-8 come back as U+FFFD.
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
    // The fields follow the order of the expected object below. The case value fills both version
    // and arch.
    const shell::OsValues values{"\n", "linux", "linux", "unix", c.value, c.value, ""};
    const auto script = shell::os_page_script(values);
    expect_single_wrapper(script);
    // With every byte below 0x80, any non-ASCII character, including U+2028 and U+2029, must have
    // been written as an escape.
    EXPECT_TRUE(std::all_of(script.begin(), script.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
    EXPECT_EQ(frozen_os_values(script), (nlohmann::json{{"eol", "\n"},
                                                        {"os_type", "linux"},
                                                        {"platform", "linux"},
                                                        {"family", "unix"},
                                                        {"version", c.read_back},
                                                        {"arch", c.read_back},
                                                        {"exe_extension", ""}}));
  }
}

TEST(OsPageScript, DescribesThisMachine) {
  // Reads this machine's real values, so the expected os_type and family hold only on Linux.
  const auto values = frozen_os_values(shell::init_os_plugin()->page_script());
  ASSERT_TRUE(values.is_object());
  EXPECT_EQ(values["os_type"], "linux");
  EXPECT_EQ(values["family"], "unix");
  EXPECT_FALSE(values["version"].get<std::string>().empty());
  EXPECT_FALSE(values["arch"].get<std::string>().empty());
}

// The opener lets a plain https navigation through, and building an app with it registers an
// OpenerState.
TEST(OpenerFacility, ManagesItsStateAndLetsEveryNavigationThrough) {
  // An empty asset table, copied into the context.
  static const shell::EmbeddedAssetTable no_assets({}, {}, {});
  shell::AppContext context;
  context.config.identifier = "test.app";
  context.assets = std::make_unique<shell::EmbeddedAssetTable>(no_assets);

  auto opener = shell::init_opener_plugin();
  shell::Url url;
  url.text = "https://example.com/";
  url.scheme = "https";
  url.host = "example.com";
  EXPECT_TRUE(opener->allow_navigation(url));

  shell::AppBuilder builder(
      testing_support::fake_backend(std::make_shared<testing_support::FakeBackendLog>()));
  builder.plugin(std::move(opener)).plugin(shell::init_dialog_plugin());
  auto app = std::move(builder).build(std::move(context));
  ASSERT_TRUE(app.has_value()) << app.error().text;
  EXPECT_NE(app->handle().try_state<shell::OpenerState>(), nullptr);
  // Running to the end drops the managed state, whose dialog entry holds the app itself.
  EXPECT_EQ(std::move(*app).run(), 0);
}

}  // namespace
