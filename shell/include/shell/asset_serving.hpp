#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

namespace detail {

// "/" + the path's segments; "/" and "\" both separate, empty and "." segments are dropped.
std::string asset_key_for(std::string_view path);

// From the bytes' signature where it is a known image format, else from the key's extension.
std::string_view content_type_for(std::span<const std::uint8_t> bytes, std::string_view key);

// The configured policy with the asset's sources appended to script-src and style-src.
std::string build_csp_header(std::string_view policy, std::span<const ScriptHashSource> sources);

}  // namespace detail
}  // namespace shell
