#pragma once

// The shell's one reading of URLs. The web view hands over URLs it has already parsed and
// written out again (the URL Standard's serialization), so splitting them is enough here; the
// rules for hosts and for what may be launched are the shell's own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/error.hpp"

namespace shell {

// What decides where a page comes from; scheme and host in lower case.
struct Origin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  bool operator==(const Origin&) const = default;
};

// A parsed URL as the web view reports it. Path and query stay in their serialized,
// percent-encoded form.
struct Url {
  std::string text;
  std::string scheme;
  std::optional<std::string> userinfo;  // what precedes "@" in the authority
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;

  Origin origin() const { return {scheme, host, port}; }
};

// Reads an absolute URL as the web view wrote it out: scheme and host in lower case, the
// fragment dropped. None for a text without a scheme, or with an authority whose port is not a
// number up to 65535.
std::optional<Url> parse_url(std::string_view text);

// Whether two absolute URLs share scheme, host and port (compared as the URLs write them,
// scheme and host without regard to case). False when either is not an absolute URL.
bool same_origin(std::string_view a, std::string_view b);

// Checks a URL's host as written, without its port: a bracketed IPv6 address of hex digits, ':'
// and '.' with at least one ':', or a name without a code point the URL Standard forbids in a host.
// The error says which: "empty host", "invalid IPv6 address" or "invalid domain character".
Result<void> check_host(std::string_view host);

// The lower-case scheme of an absolute URL as a person or a feed wrote it, or why the text is
// none. A network scheme's host and port must be well-formed; other schemes ("file:",
// "mailto:") need no host.
Result<std::string> absolute_url_scheme(std::string_view text);

// Percent-decodes and reads the bytes as UTF-8, each maximal invalid subpart becoming U+FFFD;
// a '%' without two hex digits after it stays as it is.
std::string percent_decode_lossy(std::string_view text);

// Reads a query as application/x-www-form-urlencoded data, as the URL Standard does: split at
// '&' with empty runs skipped, name and value split at the first '=', '+' read as a blank.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// Whether a URL may be handed to the default browser: an absolute http or https URL (scheme in
// lower case) with a well-formed host and no control characters.
bool launchable(std::string_view url);

}  // namespace shell
