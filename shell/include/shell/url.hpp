#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

// A parsed URL as the web view reports it. Path and query stay in their serialized,
// percent-encoded form.
struct Url {
  std::string text;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
};

// Reads an absolute URL as the web view wrote it out (the URL Standard's serialization): scheme
// and host in lower case, the fragment dropped. None for a text without a scheme, or with an
// authority whose port is not a number up to 65535.
std::optional<Url> parse_url(std::string_view text);

// Whether two absolute URLs share scheme, host and port (compared as the URLs write them,
// scheme and host without regard to case). False when either is not an absolute URL.
bool same_origin(std::string_view a, std::string_view b);

// Checks a URL's host as written, without its port: a bracketed IPv6 address of hex digits, ':'
// and '.', or a name without a code point the URL Standard forbids in a host. The error says
// which: "empty host", "invalid IPv6 address" or "invalid domain character".
Result<void> check_host(std::string_view host);

// Percent-decodes and reads the bytes as UTF-8, each maximal invalid subpart becoming U+FFFD;
// a '%' without two hex digits after it stays as it is.
std::string percent_decode_lossy(std::string_view text);

}  // namespace shell
