/*
 * Admits or refuses commands that pages send to the backend. handle_page_message parses the page's
 * JSON into a CommandRequest that carries the frame URL native code observed. gate_command then
 * classifies the page as local or remote, checks the invoke key and looks up grants under the
 * permissions lock. It dispatches to the application's command handler, or, for prefixed names, to
 * core plugins and then user plugins by name. Each request is either answered through its answer
 * object or dropped with a line on stderr.
 */
#include "command_gate.hpp"

#include <cstdio>

#include "app_state.hpp"
#include "invoke_key.hpp"
#include "platform.hpp"

namespace shell {
namespace {

std::string not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}
std::string not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Backtracking match: after a mismatch past a star, the star absorbs one more character and
// matching retries. For pattern "a*c" and text "abbc", 'a' matches and the star is recorded at
// text position 1. 'c' then fails against both 'b's while resume moves to 2 and then 3, and
// finally matches the last character, consuming the pattern.
bool glob_matches(std::string_view pattern, std::string_view text) {
  // '*' matches any run of characters; nothing else is special.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// An empty pattern list matches no name.
bool names_match(const std::vector<std::string>& patterns, std::string_view name) {
  for (const auto& pattern : patterns) {
    if (glob_matches(pattern, name)) return true;
  }
  return false;
}

bool origin_matches(const CommandGrantEntry& entry, const PageOrigin& origin) {
  // For a local page only the entry's local flag counts; a remote page's URL must match one of the
  // entry's URL patterns.
  if (origin.kind == PageOrigin::Kind::local) return entry.local;
  return names_match(entry.remote_url_patterns, origin.url);
}

}  // namespace

bool is_local_page(std::string_view page_url, const AssetOrigin& origin) {
  auto page = parse_url(page_url);
  if (!page) return false;
  switch (origin.form) {
    case AssetOrigin::Form::custom_scheme: {
      auto asset = parse_url(origin.base);
      return asset && page->scheme == asset->scheme && page->host == asset->host;
    }
    case AssetOrigin::Form::http_localhost: {
      // The WebView2 form: http://kavro.localhost, or https:// when the page itself is https.
      auto asset = parse_url(origin.base);
      if (!asset) return false;
      // The check admits only http and https pages, and only the asset origin's host is compared,
      // not its scheme.
      const std::string scheme = page->scheme == "https" ? "https" : "http";
      return page->scheme == scheme && page->host == asset->host;
    }
  }
  return false;
}

std::optional<std::vector<CommandGrantEntry>> find_command_grants(
    const PermissionAuthority& authority, std::string_view command, std::string_view window,
    std::string_view webview, const PageOrigin& origin) {
  const std::string key(command);
  // A denial outranks any grant for the same command.
  if (authority.command_denials.contains(key)) return std::nullopt;
  auto granted = authority.command_grants.find(key);
  if (granted == authority.command_grants.end()) return std::nullopt;
  std::vector<CommandGrantEntry> matching;
  for (const auto& entry : granted->second) {
    // An entry counts only when origin, window label and webview label all match; an empty result
    // becomes nullopt.
    if (origin_matches(entry, origin) && names_match(entry.windows, window) &&
        names_match(entry.webviews, webview))
      matching.push_back(entry);
  }
  if (matching.empty()) return std::nullopt;
  return matching;
}

void handle_page_message(const std::shared_ptr<AppState>& state, PageMessage message) {
  // Parsing without exceptions yields a discarded value on bad input, which then fails the
  // is_object test.
  auto parsed = nlohmann::json::parse(message.payload, nullptr, false);
  if (!parsed.is_object() || !parsed["cmd"].is_string() || !parsed["key"].is_string()) {
    std::fprintf(stderr, "dropped a malformed command request\n");
    return;
  }
  CommandRequest request;
  request.name = parsed["cmd"].get<std::string>();
  // Missing arguments become an empty object.
  request.arguments = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();
  // The URL the gate judges is the sending frame's, as native code saw it: a page could put
  // anything into its message.
  request.page_url = std::move(message.frame_url);
  request.window_label = std::move(message.window_label);
  request.webview_label = std::move(message.webview_label);
  request.answer = std::move(message.answer);
  gate_command(state, parsed["key"].get<std::string>(), std::move(request));
}

void gate_command(const std::shared_ptr<AppState>& state, std::string_view invoke_key,
                  CommandRequest request) {
  // 1. Local or remote.
  const bool local = is_local_page(request.page_url, state->asset_origin);

  // 2. Only pages the shell initialised know the key; anything else gets no answer at all.
  if (!keys_match(state->invoke_key, invoke_key)) {
    // Dropped with no answer, so the page gets no reply at all.
    std::fprintf(stderr, "dropped a command request: its invoke key did not match\n");
    return;
  }

  // 3. The grant, under the authority's own lock, which no command ever runs under.
  std::optional<std::vector<CommandGrantEntry>> grants;
  bool app_manifest = false;
  {
    // Remote origins carry the page URL for pattern matching; local ones need none.
    const PageOrigin origin{local ? PageOrigin::Kind::local : PageOrigin::Kind::remote,
                            local ? std::string() : request.page_url};
    std::lock_guard lock(state->permissions_lock);
    grants = find_command_grants(state->context.permissions, request.name, request.window_label,
                                 request.webview_label, origin);
    // Read under the same lock as the grants, so the decision below works on one consistent view.
    app_manifest = state->context.permissions.has_app_command_manifest;
  }

  // 4. Plugin commands carry the prefix, exactly and case-sensitively.
  const bool plugin_command = request.name.size() >= plugin_command_prefix.size() &&
                              request.name.starts_with(plugin_command_prefix);

  // 5. and 6. The program's own commands from a local page need no grant; all else does.
  if (plugin_command || !local || app_manifest) {
    // The channel fetch command passes without a grant from any page.
    if (request.name != channel_fetch_command && !grants) {
      request.answer.reject(not_allowed(request.name));
      return;
    }
  }

  // 7. Dispatch.
  request.app.emplace(state);
  if (!plugin_command) {
    // Copied so that the not-found text uses the name as sent, whatever the handler leaves in
    // request.
    const std::string name = request.name;
    if (!state->command_handler || !state->command_handler(request))
      request.answer.reject(not_found(name));
    return;
  }
  // For "plugin:event|listen" the plugin name is "event" and the command is "listen". Anything
  // after a second bar is ignored, and a name with no bar gives an empty command.
  std::string_view rest = std::string_view(request.name).substr(plugin_command_prefix.size());
  const auto bar = rest.find('|');
  const std::string plugin_name(rest.substr(0, bar));
  std::string command;
  if (bar != std::string_view::npos) {
    auto after = rest.substr(bar + 1);
    command = std::string(after.substr(0, after.find('|')));
  }
  request.name = command;
  // Core plugins are tried before user plugins. A plugin with the right name that returns false
  // lets the search go on; only when none handles it is the request refused as not found.
  for (const auto& core_plugin : state->core_plugins) {
    if (core_plugin->name() == plugin_name && core_plugin->handle_command(request)) return;
  }
  for (const auto& plugin : state->plugins) {
    if (plugin->name() == plugin_name && plugin->handle_command(request)) return;
  }
  request.answer.reject(not_found(command));
}

}  // namespace shell
