#pragma once

// WebKit's process sandbox binds the runtime folder and the sockets of the session's services
// into every web process. When one of them is gone its launcher fails, and WebKit ends the
// whole program with a trap before any window shows. So these are made fit for it first, or the
// start ends with a message that names what could not be.

#include <optional>

#include "shell/backend.hpp"
#include "shell/error.hpp"
#include "user_runtime_dir.hpp"

namespace shell::gtk {

// Before GTK or GLib read $XDG_RUNTIME_DIR: points it at a folder of ours when it is unfit,
// saying so once on the standard error stream. When not even the shared stand-in can be used,
// the folder is one for this copy alone, and the result owns it.
Result<std::optional<PrivateRuntimeDir>> prepare_runtime_dir(const BackendSettings& settings);

// Once the display is open and before the first web process: an accessibility bus whose
// socket is gone is switched off for this process; a session bus whose socket is gone is an
// error.
Result<void> prepare_service_addresses(const BackendSettings& settings);

}  // namespace shell::gtk
