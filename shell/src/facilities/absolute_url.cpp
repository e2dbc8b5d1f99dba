#include "absolute_url.hpp"

#include <algorithm>
#include <array>

namespace shell {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Result<void> check_host(std::string_view authority) {
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    const auto address = authority.substr(1, close - 1);
    const bool valid =
        address.find(':') != std::string_view::npos &&
        std::ranges::all_of(address, [](char c) { return is_hex(c) || c == ':' || c == '.'; });
    const auto after = authority.substr(close + 1);
    if (!valid || (!after.empty() && after[0] != ':')) return fail("invalid IPv6 address");
    if (!after.empty()) port = after.substr(1);
  } else {
    const auto colon = authority.find(':');
    const auto host = authority.substr(0, colon);
    if (host.empty()) return fail("empty host");
    constexpr std::string_view forbidden = "#/:<>?@[\\]^|";
    if (std::ranges::any_of(host,
                            [&](char c) { return forbidden.find(c) != std::string_view::npos; }))
      return fail("invalid domain character");
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  unsigned long number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return fail("invalid port number");
    number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 65535) return fail("invalid port number");
  }
  return {};
}

}  // namespace

Result<std::string> absolute_url_scheme(std::string_view text) {
  if (std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
      }))
    return fail("URL contains a blank or a control character");
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]) ||
      !std::ranges::all_of(text.substr(0, colon), is_scheme_char))
    return fail("relative URL without a base");
  std::string scheme(text.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  // Only the network schemes must name a host; "file:", "mailto:" and the like need none.
  constexpr std::array<std::string_view, 5> network = {"http", "https", "ws", "wss", "ftp"};
  if (std::ranges::find(network, scheme) == network.end()) return scheme;
  auto rest = text.substr(colon + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  auto authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  SHELL_TRY(check_host(authority));
  return scheme;
}

}  // namespace shell
