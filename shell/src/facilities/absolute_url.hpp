#pragma once

#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell {

// The lower-case scheme of an absolute URL, or why the text is none. A network scheme's host and
// port must be well-formed; other schemes ("file:", "mailto:") need no host.
Result<std::string> absolute_url_scheme(std::string_view text);

}  // namespace shell
