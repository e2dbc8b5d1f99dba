#pragma once

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace kavro {

// Brings the main window to the front when another copy of the program starts; what that
// copy was started with plays no part.
void focus_main_window(const shell::AppHandle& app, std::vector<std::string> arguments,
                       std::string working_directory);

}  // namespace kavro
