#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/url.hpp"

namespace kavro {

// The path the initialization script navigates to for a URL meant for the default browser.
inline constexpr std::string_view external_open_path = "/__ext_open__";

// Reads a query as application/x-www-form-urlencoded data, as the URL Standard does.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// Whether a URL may be handed to the default browser: an absolute http or https URL (scheme in
// lower case) with a well-formed host and no control characters.
bool launchable(std::string_view url);

// The URL a sentinel navigation asks to open: the first "u" value, when it is launchable; none
// for any other navigation or value.
std::optional<std::string> external_url_to_open(const shell::Url& url);

// Decides a top-level navigation of the main window; false cancels it.
bool handle_navigation(const shell::AppHandle& app, const shell::Url& url);

}  // namespace kavro
