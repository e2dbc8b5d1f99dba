#include "sandbox_environment.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>

#include "bus_address.hpp"
#include "gobject_ptr.hpp"

namespace shell::gtk {
namespace {

bool is_socket(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The first socket of `address` that is missing, if any.
std::optional<std::string> missing_socket(const std::string& address) {
  for (const auto& path : bus_socket_paths(address))
    if (!is_socket(path)) return path;
  return std::nullopt;
}

// Where the accessibility libraries, and WebKit with them, look for the bus: the variable,
// then the property that the bus launcher puts on the display's root window.
std::optional<std::string> accessibility_bus_address() {
  if (const char* variable = g_getenv("AT_SPI_BUS_ADDRESS"); variable && *variable) return variable;
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return std::nullopt;
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(root, gdk_atom_intern_static_string("AT_SPI_BUS"),
                        gdk_atom_intern_static_string("STRING"), 0, 4096, FALSE, &type, &format,
                        &length, &data))
    return std::nullopt;
  glib::GCharPtr owned(reinterpret_cast<char*>(data));
  if (format != 8 || length <= 0) return std::nullopt;
  return std::string(owned.get(), static_cast<std::size_t>(length));
}

void say(const BackendSettings& settings, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", settings.program_name.c_str(), text.c_str());
}

}  // namespace

Result<std::optional<PrivateRuntimeDir>> prepare_runtime_dir(const BackendSettings& settings) {
  auto chosen = user_runtime_dir(settings.identifier);
  if (chosen) {
    if (chosen->replaced_because) {
      g_setenv("XDG_RUNTIME_DIR", chosen->path.c_str(), TRUE);
      say(settings, *chosen->replaced_because + "; using " + chosen->path.string() + " instead");
    }
    return std::nullopt;
  }
  // Without a shared folder a later copy cannot find this one, but it still needs a place
  // of its own for WebKit's sockets and its guard.
  auto own = make_private_runtime_dir(settings.identifier);
  if (!own)
    return fail("no usable runtime folder: " + chosen.error().text + "; " + own.error().text);
  g_setenv("XDG_RUNTIME_DIR", own->path().c_str(), TRUE);
  say(settings, chosen.error().text + "; this copy runs on its own in the private runtime folder " +
                    own->path().string());
  return std::move(*own);
}

Result<void> prepare_service_addresses(const BackendSettings& settings) {
  // The session bus carries notifications and more; there is nothing to put in its place.
  if (const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS"); session && *session) {
    if (auto gone = missing_socket(session))
      return fail("the session bus socket " + *gone +
                  " (DBUS_SESSION_BUS_ADDRESS) cannot be found");
  }
  if (auto address = accessibility_bus_address()) {
    if (auto gone = missing_socket(*address)) {
      g_unsetenv("AT_SPI_BUS_ADDRESS");
      g_setenv("NO_AT_BRIDGE", "1", TRUE);
      say(settings, "the accessibility bus socket " + *gone +
                        " cannot be found; accessibility is off for this run");
    }
  }
  return {};
}

}  // namespace shell::gtk
