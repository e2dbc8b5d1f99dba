#pragma once

#include <memory>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

struct AppState;

// The shell's own command namespaces, in registration order, followed by the channel
// plugin. They answer nothing but what a page could be granted.
std::vector<std::unique_ptr<Plugin>> make_core_plugins(const std::weak_ptr<AppState>& state);

}  // namespace shell
