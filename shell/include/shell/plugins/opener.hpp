#pragma once

#include <string_view>

#include "shell/error.hpp"

namespace shell {

// What the program uses to open URLs in the desktop's default browser, reached through the
// managed state once the opener plugin is registered.
class OpenerState {
 public:
  // Hands the URL to the desktop's default handler for its scheme. No shell and no command
  // line take part, so nothing in the URL can run as a command.
  Result<void> open_external_url(std::string_view url) const;
};

}  // namespace shell
