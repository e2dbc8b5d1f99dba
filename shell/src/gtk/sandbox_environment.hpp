#pragma once

// WebKit's process sandbox binds the runtime folder and the sockets of the session's services
// into every web process. When one of them is gone its launcher fails, and WebKit ends the
// whole program with a trap before any window shows. So these are made fit for it first, or the
// start ends with a message that names what could not be.

#include "shell/backend.hpp"
#include "shell/error.hpp"

namespace shell::gtk {

// Before GTK or GLib read $XDG_RUNTIME_DIR: points it at a private folder of ours when it is
// not the user's own, saying so once on the standard error stream.
Result<void> prepare_runtime_dir(const BackendSettings& settings);

// Once the display is open and before the first web process: an accessibility bus whose
// socket is gone is switched off for this process; a session bus whose socket is gone is an
// error.
Result<void> prepare_service_addresses(const BackendSettings& settings);

}  // namespace shell::gtk
