/*
 * Splits absolute URL text into scheme, host, port, path and query while judging little of it, and
 * builds origin checks on that split. parse_page_url keeps only the lower-cased scheme, the
 * lower-cased host and the port; same_origin compares those three. check_host judges a host on its
 * own, either as a bracketed IPv6 literal or as a domain free of forbidden characters.
 */
#include "page_url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "shell/url.hpp"

namespace shell {
namespace {

// Casts each byte to unsigned char first, since passing a negative char to tolower is undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A scheme starts with a letter and goes on with letters, digits, '+', '-' or '.': "c:" yields a
// scheme, but "1x:" and ":" do not.
bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

// Splits the URL the way its serialization was built: the web view hands over URLs it has
// already parsed and written out again, so no part of them is judged here, and a stray '%' in a
// query cannot hide the path from the program. Path and query stay as written.
std::optional<Url> parse_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon))) return std::nullopt;
  Url url;
  url.text = text;
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // The fragment goes first, so a '/' or '?' after '#' never reaches the authority, path or query.
  rest = rest.substr(0, rest.find('#'));
  // Without "//" there is no authority: about:, data:, mailto:.
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto authority_end = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);
    // Userinfo is cut at the last '@' and not kept, so "u@x@host" leaves "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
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
    // A lone ':' leaves the port unset. from_chars into a uint16_t fails past 65535, so a port of
    // "99999" rejects the whole URL.
    if (authority.starts_with(':') && authority.size() > 1) {
      std::uint16_t port = 0;
      auto digits = authority.substr(1);
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
      url.port = port;
    }
    url.host = lower(host);
  }
  const auto question = rest.find('?');
  url.path = rest.substr(0, question);
  if (question != std::string_view::npos) url.query = rest.substr(question + 1);
  return url;
}

std::optional<PageUrlOrigin> parse_page_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  return PageUrlOrigin{std::move(url->scheme), std::move(url->host), url->port};
}

Result<void> check_host(std::string_view host) {
  if (host.starts_with('[')) {
    const bool valid = host.size() > 2 && host.ends_with(']') &&
                       std::all_of(host.begin() + 1, host.end() - 1, [](unsigned char c) {
                         return std::isxdigit(c) || c == ':' || c == '.';
                       });
    if (!valid) return fail("invalid IPv6 address");
    return {};
  }
  if (host.empty()) return fail("empty host");
  using namespace std::string_view_literals;
  // The sv literal keeps its embedded NUL, so a host holding a NUL byte is refused.
  constexpr auto forbidden = "\0\t\n\r #/:<>?@[\\]^|"sv;
  if (host.find_first_of(forbidden) != std::string_view::npos)
    return fail("invalid domain character");
  return {};
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = parse_page_url(a);
  const auto second = parse_page_url(b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

}  // namespace shell
