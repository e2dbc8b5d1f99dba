#include "page_url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "shell/url.hpp"

namespace shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<PageUrlOrigin> parse_page_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon))) return std::nullopt;
  PageUrlOrigin origin;
  origin.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return origin;  // no authority: about:, data:, mailto:
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
  } else {
    const auto port_colon = authority.find(':');
    host = authority.substr(0, port_colon);
    authority =
        port_colon == std::string_view::npos ? std::string_view() : authority.substr(port_colon);
  }
  if (authority.starts_with(':') && authority.size() > 1) {
    std::uint16_t port = 0;
    auto digits = authority.substr(1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    origin.port = port;
  }
  origin.host = lower(host);
  return origin;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = parse_page_url(a);
  const auto second = parse_page_url(b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

}  // namespace shell
