#pragma once

// The backend this build is made with. Each backend target (shell_gtk, shell_windows) defines
// new_app_builder() and the build links exactly one, so the core never names a backend.

#include "shell/app.hpp"

namespace shell {

// A builder over the platform's own backend.
AppBuilder new_app_builder();

}  // namespace shell
