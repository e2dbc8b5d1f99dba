#pragma once

#include <string_view>

#include "shell/app.hpp"

namespace kavro {

// The demo variant is chosen by an identifier that ends in ".demo" (bytes, case-sensitive).
bool is_demo_identifier(std::string_view identifier);

// Opens the main window on the local page, then starts the account poller and the
// start-up update check. A window that cannot be built is returned as the error, before
// either task has started.
shell::Result<void> setup_app(const shell::AppHandle& app);

}  // namespace kavro
