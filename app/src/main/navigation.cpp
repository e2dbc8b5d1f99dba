#include "main/navigation.hpp"

#include "shell/plugins/opener.hpp"

namespace kavro {
namespace {

bool is_sentinel(const shell::Url& url) {
  return url.path == external_open_path;
}

}  // namespace

std::optional<std::string> external_url_to_open(const shell::Url& url) {
  if (!is_sentinel(url)) return std::nullopt;
  for (auto& [name, value] : shell::parse_form_urlencoded(url.query.value_or(""))) {
    if (name != "u") continue;
    // Only the first "u" counts, and only web URLs: never a file or a program.
    if (shell::launchable(value)) return std::move(value);
    return std::nullopt;
  }
  return std::nullopt;
}

bool handle_navigation(const shell::AppHandle& app, const shell::Url& url) {
  if (!is_sentinel(url)) return true;
  // The shell offers every navigation of the window's own document and no frame's navigation of
  // itself, so a sentinel here is the page's own, whatever its origin; frames load that path from
  // their own server.
  if (auto target = external_url_to_open(url)) {
    (void)app.state<shell::OpenerState>()->open_external_url(*target);
  }
  return false;
}

}  // namespace kavro
