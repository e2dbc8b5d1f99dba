#include "main/navigation.hpp"

#include <algorithm>

#include "main/main_window.hpp"
#include "shell/opener.hpp"

namespace kavro {
namespace {

bool is_sentinel(const shell::Url& url) {
  return url.path == external_open_path;
}

std::string form_decode(std::string_view text) {
  std::string plus_as_blank(text);
  std::replace(plus_as_blank.begin(), plus_as_blank.end(), '+', ' ');
  return shell::percent_decode_lossy(plus_as_blank);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

std::optional<std::string> external_url_to_open(const shell::Url& url) {
  if (!is_sentinel(url)) return std::nullopt;
  for (auto& [name, value] : parse_form_urlencoded(url.query.value_or(""))) {
    if (name != "u") continue;
    // Only the first "u" counts, and only web URLs: never a file or a program.
    if (value.starts_with("https://") || value.starts_with("http://")) return std::move(value);
    return std::nullopt;
  }
  return std::nullopt;
}

bool handle_navigation(const shell::AppHandle& app, const shell::Url& url) {
  if (!is_sentinel(url)) return true;
  // The web view cannot say which frame a navigation is for. A sentinel on another origin than
  // the window's page can only come from a frame, which loads that path from its own server:
  // an embedded third-party page must not hand URLs to the browser.
  const auto window = app.find_window(main_window_label);
  const auto page = window ? window->url() : std::nullopt;
  if (page && !shell::same_origin(*page, url.text)) return true;
  if (auto target = external_url_to_open(url)) {
    (void)app.state<shell::OpenerState>()->open_external_url(*target);
  }
  return false;
}

}  // namespace kavro
