#pragma once

// The steps of serving an asset, each on its own so that the tests can reach them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace shell {
namespace detail {

// "/" + the path's segments; "/" and "\" both separate, empty and "." segments are dropped.
std::string asset_key_for(std::string_view path);

// From the bytes' signature where it is a known image format, else from the key's extension.
std::string_view content_type_for(std::span<const std::uint8_t> bytes, std::string_view key);

// The configured policy with the asset's sources appended to script-src and style-src.
std::string build_csp_header(std::string_view policy, std::span<const ScriptHashSource> sources);

}  // namespace detail
}  // namespace shell
