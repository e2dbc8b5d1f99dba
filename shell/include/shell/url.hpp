#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace shell
