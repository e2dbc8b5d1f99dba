#pragma once

#include <string_view>

namespace kavro {

// Runs before the page's own scripts in every document of the main window; the text is
// initialization_script.js, with CR LF line ends.
extern const std::string_view initialization_script;

}  // namespace kavro
