#include "rendering_mode.hpp"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace shell::gtk {
namespace {

constexpr const char* user_choice_variable = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr const char* render_nodes = "/dev/dri";

// A GPU that WebKit can use shows up as a DRM render node this user may open. Without one,
// Mesa composites in software, which paints the first page later and keeps more memory than
// painting without compositing at all.
bool has_usable_render_node() {
  // Stepped by hand: the range form throws on an error while reading, which must not end us.
  std::error_code error;
  for (std::filesystem::directory_iterator it(render_nodes, error), end; !error && it != end;
       it.increment(error)) {
    const auto& path = it->path();
    if (path.filename().string().starts_with("renderD") && ::access(path.c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace

void choose_rendering_mode() {
  if (g_getenv(user_choice_variable) || has_usable_render_node()) return;
  // Unlike the web view's hardware-acceleration policy, the variable also keeps WebKit from
  // setting up GL in the UI process, which it would never use.
  g_setenv(user_choice_variable, "1", TRUE);
}

}  // namespace shell::gtk
