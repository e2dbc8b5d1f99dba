#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform.hpp"
#include "wide_text_windows.hpp"

namespace shell::platform {

Result<void> open_url(std::string_view url) {
  // The default verb of the URL's scheme, no program named, no parameters: the system's
  // handler gets the URL as one piece.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32)
    return fail("the system could not open the URL (" + std::to_string(result) + ")");
  return {};
}

}  // namespace shell::platform
