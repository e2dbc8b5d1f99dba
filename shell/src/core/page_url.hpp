#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The parts of a page URL that decide where it comes from; scheme and host in lower case.
struct PageUrlOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
};

// None for a text that is no absolute URL with a scheme.
std::optional<PageUrlOrigin> parse_page_url(std::string_view url);

}  // namespace shell
