#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/url.hpp"

namespace kavro {

// The path the initialization script navigates to for a URL meant for the default browser.
inline constexpr std::string_view external_open_path = "/__ext_open__";

// The URL a sentinel navigation asks to open: the first "u" value, when it is launchable; none
// for any other navigation or value.
std::optional<std::string> external_url_to_open(const shell::Url& url);

// Decides a top-level navigation of the main window; false cancels it.
bool handle_navigation(const shell::AppHandle& app, const shell::Url& url);

}  // namespace kavro
