#include "shell/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "shell/text.hpp"

namespace shell {
namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_ascii_alpha(scheme[0])) return false;
  return std::ranges::all_of(scheme, [](char c) {
    return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// The text before the first ':', when it is a scheme.
std::optional<std::string_view> scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !is_scheme(text.substr(0, colon))) return std::nullopt;
  return text.substr(0, colon);
}

// A port: decimal digits only, up to 65535.
std::optional<std::uint16_t> read_port(std::string_view digits) {
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return port;
}

Result<void> check_authority(std::string_view authority) {
  const bool bracketed = authority.starts_with('[');
  const auto host_end = bracketed ? authority.find(']') : authority.find(':');
  if (bracketed && host_end == std::string_view::npos) return fail("invalid IPv6 address");
  const auto host = authority.substr(0, bracketed ? host_end + 1 : host_end);
  SHELL_TRY(check_host(host));
  auto port = authority.substr(host.size());
  if (!port.empty() && port[0] != ':') return fail("invalid IPv6 address");
  if (!port.empty()) port.remove_prefix(1);
  if (!port.empty() && !read_port(port)) return fail("invalid port number");
  return {};
}

std::string form_decode(std::string_view text) {
  std::string plus_as_blank(text);
  std::ranges::replace(plus_as_blank, '+', ' ');
  return percent_decode_lossy(plus_as_blank);
}

}  // namespace

// Splits the URL the way its serialization was built: no part of it is judged here, and a stray
// '%' in a query cannot hide the path from the program. Path and query stay as written.
std::optional<Url> parse_url(std::string_view text) {
  const auto scheme = scheme_of(text);
  if (!scheme) return std::nullopt;
  Url url;
  url.text = text;
  url.scheme = ascii_lower(*scheme);
  std::string_view rest = text.substr(scheme->size() + 1);
  rest = rest.substr(0, rest.find('#'));
  // Without "//" there is no authority: about:, data:, mailto:.
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto authority_end = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      authority.remove_prefix(close + 1);
      // Only a port may follow the address.
      if (!authority.empty() && !authority.starts_with(':')) return std::nullopt;
    } else {
      const auto port_colon = authority.find(':');
      host = authority.substr(0, port_colon);
      authority =
          port_colon == std::string_view::npos ? std::string_view() : authority.substr(port_colon);
    }
    if (authority.starts_with(':') && authority.size() > 1) {
      url.port = read_port(authority.substr(1));
      if (!url.port) return std::nullopt;
    }
    url.host = ascii_lower(host);
  }
  const auto question = rest.find('?');
  url.path = rest.substr(0, question);
  if (question != std::string_view::npos) url.query = rest.substr(question + 1);
  return url;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = parse_url(a);
  const auto second = parse_url(b);
  return first && second && first->origin() == second->origin();
}

Result<void> check_host(std::string_view host) {
  if (host.starts_with('[')) {
    // Every IPv6 address holds a ':'.
    const bool valid =
        host.size() > 2 && host.ends_with(']') && host.find(':') != std::string_view::npos &&
        std::all_of(host.begin() + 1, host.end() - 1,
                    [](char c) { return hex_value(c) >= 0 || c == ':' || c == '.'; });
    if (!valid) return fail("invalid IPv6 address");
    return {};
  }
  if (host.empty()) return fail("empty host");
  using namespace std::string_view_literals;
  constexpr auto forbidden = "\0\t\n\r #/:<>?@[\\]^|"sv;
  if (host.find_first_of(forbidden) != std::string_view::npos)
    return fail("invalid domain character");
  return {};
}

Result<std::string> absolute_url_scheme(std::string_view text) {
  if (has_control_character(text) || text.find(' ') != std::string_view::npos)
    return fail("URL contains a blank or a control character");
  const auto written = scheme_of(text);
  if (!written) return fail("relative URL without a base");
  std::string scheme = ascii_lower(*written);
  // Only the network schemes must name a host; "file:", "mailto:" and the like need none.
  constexpr std::array<std::string_view, 5> network = {"http", "https", "ws", "wss", "ftp"};
  if (std::ranges::find(network, scheme) == network.end()) return scheme;
  auto rest = text.substr(written->size() + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  auto authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  SHELL_TRY(check_authority(authority));
  return scheme;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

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
  // A browser ends a web URL's authority at a '\' too, and would read another host there than
  // the one checked here.
  const auto after_slashes = url.substr(url.find("//") + 2);
  if (after_slashes.substr(0, after_slashes.find_first_of("/?#")).find('\\') !=
      std::string_view::npos)
    return false;
  const auto parsed = parse_url(url);
  // The host goes to the launcher as written, so it must be a domain as it stands, and a domain
  // holds no '%'.
  return parsed && check_host(parsed->host) && parsed->host.find('%') == std::string::npos;
}

}  // namespace shell
