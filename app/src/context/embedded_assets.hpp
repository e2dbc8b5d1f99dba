#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/assets.hpp"

// Both definitions are generated at build time (tools/pack_assets.cpp, tools/decode_icon.cpp).
namespace kavro {

// The local start page: src/index.html, styles.css and icon.png, Brotli-compressed, with the
// content-security-policy hash of the page's inline script.
shell::EmbeddedAssetTable embedded_asset_table();

// The window icon, decoded from app/icons/32x32.png so that startup needs no image decoder.
inline constexpr std::size_t default_icon_width = 32;
inline constexpr std::size_t default_icon_height = 32;
// Rows top first, 8-bit R G B A per pixel.
extern const std::uint8_t default_icon_rgba[default_icon_width * default_icon_height * 4];

}  // namespace kavro
