#pragma once

#include <string_view>

namespace kavro {

// The one window's label; its web view shares it.
inline constexpr std::string_view main_window_label = "main";

}  // namespace kavro
