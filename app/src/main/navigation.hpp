#pragma once

#include "shell/app.hpp"
#include "shell/url.hpp"

namespace kavro {

// Decides a top-level navigation of the main window; false cancels it.
bool handle_navigation(const shell::AppHandle& app, const shell::Url& url);

}  // namespace kavro
