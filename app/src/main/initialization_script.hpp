#pragma once

#include <string_view>

namespace kavro {

// Runs before the page's own scripts in every document of the main window.
inline constexpr std::string_view initialization_script = "";

}  // namespace kavro
