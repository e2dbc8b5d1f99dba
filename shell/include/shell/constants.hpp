#pragma once

#include <string_view>

namespace shell {

// The framework's own name: it ends the desktop User-Agent and names the context thread.
inline constexpr std::string_view framework_name = "Kavro Shell";

// The framework's version, reported by the core:app version command.
inline constexpr std::string_view framework_version = "1.0.0";

// The scheme on which the embedded assets are served.
inline constexpr std::string_view asset_scheme = "kavro";

}  // namespace shell
