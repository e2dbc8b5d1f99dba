#include "main/navigation.hpp"

#include <algorithm>

#include "shell/facilities/opener.hpp"

namespace kavro {
namespace {

bool is_sentinel(const shell::Url& url) {
  return url.path == external_open_path;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F: the decoded text is valid UTF-8, so C2 leads exactly these.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// The host goes to the launcher as written, so it must be a domain as it stands, and a domain
// holds no '%'.
bool well_formed_host(std::string_view host) {
  return shell::check_host(host) && host.find('%') == std::string_view::npos;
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

bool launchable(std::string_view url) {
  // The launcher takes a C string and hands the URL on as an argument: a NUL would cut it short
  // and a line break would smuggle a second line to whatever reads it.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  if (has_control_character(url)) return false;
  const auto parsed = shell::parse_url(url);
  return parsed && well_formed_host(parsed->host);
}

std::optional<std::string> external_url_to_open(const shell::Url& url) {
  if (!is_sentinel(url)) return std::nullopt;
  for (auto& [name, value] : parse_form_urlencoded(url.query.value_or(""))) {
    if (name != "u") continue;
    // Only the first "u" counts, and only web URLs: never a file or a program.
    if (launchable(value)) return std::move(value);
    return std::nullopt;
  }
  return std::nullopt;
}

bool handle_navigation(const shell::AppHandle& app, const shell::Url& url) {
  if (!is_sentinel(url)) return true;
  // The shell never offers what a frame of another origin starts, so a sentinel here is the
  // page's own, whatever its origin; frames load that path from their own server.
  if (auto target = external_url_to_open(url)) {
    (void)app.state<shell::OpenerState>()->open_external_url(*target);
  }
  return false;
}

}  // namespace kavro
