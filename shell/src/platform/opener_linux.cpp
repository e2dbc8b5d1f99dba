/*
 * Hands the URL to GIO's default handler for its scheme, and turns GIO's error, if it gave one,
 * into the failure's text.
 */
#include <gio/gio.h>

#include "gobject_ptr.hpp"
#include "platform.hpp"

namespace shell::platform {

Result<void> open_url(std::string_view url) {
  const std::string text(url);
  glib::GErrorPtr error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, glib::GErrorOut(error)))
    return fail(error ? error->message : "no handler for the URL");
  return {};
}

}  // namespace shell::platform
