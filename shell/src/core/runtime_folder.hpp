#pragma once

#include <filesystem>
#include <optional>

#include "shell/context.hpp"

namespace shell {

// The variable through which WebView2 is told to use a fixed runtime.
inline constexpr const char* fixed_runtime_variable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The folder a fixed web-view runtime is taken from: the configured folder below the
// executable's directory; none when the executable has no parent directory.
std::optional<std::filesystem::path> fixed_runtime_path(const std::filesystem::path& executable,
                                                        const std::filesystem::path& folder);

// Sets the variable when the configuration names a fixed runtime folder; otherwise
// leaves whatever the parent process passed on untouched.
void apply_fixed_runtime_folder(const AppConfig& config);

}  // namespace shell
