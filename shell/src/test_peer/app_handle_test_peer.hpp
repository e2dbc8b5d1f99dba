#pragma once

#include "app_state.hpp"
#include "shell/app.hpp"

namespace shell {

// The running shell's state behind a handle, for tests of the core's own rules.
struct AppHandleTestPeer {
  static AppState& state(const AppHandle& app) { return *app.state_; }
};

}  // namespace shell
