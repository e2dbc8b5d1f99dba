/*
 * Builds the JavaScript text the shell injects into pages. It applies the embedded bridge source
 * to its three arguments, makes calls into the page-side internals global, and wraps bodies so
 * they are skipped when that global is absent.
 */
#include "bridge_script.hpp"

#include "shell/json_writer.hpp"
#include "shell/plugin.hpp"

namespace shell {

// The text of bridge_script.js, embedded by the build.
extern const std::string_view bridge_script_source;

namespace {

// The one global the shell's scripts give a page.
constexpr std::string_view page_internals_global = "__KAVRO_SHELL_INTERNALS__";

// JSON string encoding escapes quotes, backslashes and control characters, so each argument lands
// in the script as one string literal.
std::string quoted(std::string_view text) {
  return json_text(nlohmann::json(text));
}

}  // namespace

std::string bridge_script(std::string_view bridge_function, std::string_view invoke_key) {
  return std::string(bridge_script_source) + "(" + quoted(bridge_function) + ", " +
         quoted(invoke_key) + ", " + quoted(page_internals_global) + ");\n";
}

// message_json is inserted unquoted, so it must already be a valid JSON value; the handler id is
// written in decimal.
std::string listener_call_script(std::uint64_t handler, std::string_view message_json) {
  return "window." + std::string(page_internals_global) + ".runCallback(" +
         std::to_string(handler) + ", " + std::string(message_json) + ");";
}

std::string page_script_with_internals(std::string_view body) {
  return "(() => {\n  const internals = window." + std::string(page_internals_global) +
         ";\n  if (!internals) return;" + std::string(body) + "})();\n";
}

}  // namespace shell
