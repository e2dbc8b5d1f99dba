#pragma once

#include <webkit2/webkit2.h>

#include "shell/backend.hpp"

namespace shell::gtk {

// The host of the asset origin: kavro://localhost.
inline constexpr std::string_view asset_host = "localhost";

// Serves the embedded assets on the asset scheme of `context`, which is registered as a
// secure scheme so that its pages count as a secure context.
// The context owns the handler from then on, for as long as it exists.
void register_asset_scheme(WebKitWebContext* context, AssetHandler handler);

}  // namespace shell::gtk
