#pragma once

// Windows speaks UTF-16; the shell speaks UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace shell::platform {

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

// None when the text is not valid UTF-16.
std::optional<std::string> to_utf8_strict(std::wstring_view wide);

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view text);

}  // namespace shell::platform
