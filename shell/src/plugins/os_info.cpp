/*
 * Builds the OS plugin's page script. The platform values are serialized once, when the plugin is
 * constructed, and the same text is returned on every request. The plugin needs no initialization.
 */
#include "os_info.hpp"

#include <nlohmann/json.hpp>

#include "shell/plugins/plugins.hpp"

namespace shell {

std::string os_page_script(const OsValues& values) {
  const nlohmann::json object = {
      {"eol", values.eol},
      {"os_type", values.os_type},
      {"platform", values.platform},
      {"family", values.family},
      {"version", values.version},
      {"arch", values.arch},
      {"exe_extension", values.exe_extension},
  };
  // ASCII-only output keeps U+2028 and friends escaped too; bytes that are not UTF-8 become
  // U+FFFD instead of throwing.
  const std::string literal = object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // A property defined with only a value is non-writable and non-configurable, so the page can
  // neither replace nor delete it. Object.freeze also stops changes to its members.
  return "(() => {\n  Object.defineProperty(window, \"__KAVRO_OS_PLUGIN_INTERNALS__\", {\n"
         "    value: Object.freeze(" +
         literal + "),\n  });\n})();\n";
}

namespace {

class Os final : public Plugin {
 public:
  Os() : script_(os_page_script(platform::os_values())) {}
  std::string_view name() const override { return plugin_name::os; }
  std::string_view page_script() const override { return script_; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }

 private:
  std::string script_;
};

}  // namespace

std::unique_ptr<Plugin> init_os_plugin() {
  return std::make_unique<Os>();
}

}  // namespace shell
