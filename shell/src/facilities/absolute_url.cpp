/*
 * Checks that text is an absolute URL and returns its scheme in lower case. Blanks and control
 * characters anywhere are refused and the scheme must start with a letter; for http, https, ws,
 * wss and ftp the authority after the slashes and any credentials goes to check_authority, which
 * validates the host through check_host and then the port.
 */
#include "absolute_url.hpp"

#include <algorithm>
#include <array>

#include "shell/url.hpp"

namespace shell {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

Result<void> check_authority(std::string_view authority) {
  const bool bracketed = authority.starts_with('[');
  // A bracketed host runs through ']' inclusive, an unbracketed one up to the first ':';
  // "[::1]:8080" gives host "[::1]" and port "8080".
  const auto host_end = bracketed ? authority.find(']') : authority.find(':');
  if (bracketed && host_end == std::string_view::npos) return fail("invalid IPv6 address");
  const auto host = authority.substr(0, bracketed ? host_end + 1 : host_end);
  // Every IPv6 address holds a ':'.
  if (bracketed && host.find(':') == std::string_view::npos) return fail("invalid IPv6 address");
  SHELL_TRY(check_host(host));
  auto port = authority.substr(host.size());
  // Anything after the host that is not ':' fails, as in "[::1]x"; an empty port after ':' passes.
  if (!port.empty() && port[0] != ':') return fail("invalid IPv6 address");
  if (!port.empty()) port.remove_prefix(1);
  unsigned long number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return fail("invalid port number");
    number = number * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so the value stays below 655360 and "70000" fails on its fifth
    // digit.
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
  // npos is capped at the size, so an all-slash remainder leaves rest empty.
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  auto authority = rest.substr(0, rest.find_first_of("/\\?#"));
  // Credentials end at the last '@', so "a@b@host" leaves "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  SHELL_TRY(check_authority(authority));
  return scheme;
}

}  // namespace shell
