#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace shell {

struct ServedAsset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;                            // "text/html", "text/css", "image/png", ...
  std::optional<std::string> content_security_policy;  // only for HTML assets
};

// `path` is the request URL's part after the local origin (path, possibly with ?query /
// #fragment). `policy` is the configured content-security policy (absent: no header is built).
// `debug` receives a line before each fallback lookup (may be empty).
// Unknown paths fall back to "/index.html" so that the frontend's own router sees them; should
// even that be missing, the result carries no bytes.
ServedAsset serve_embedded_asset(std::string_view path, const AssetReader& assets,
                                 const std::optional<std::string>& policy,
                                 const std::function<void(std::string_view)>& debug = {});

}  // namespace shell
