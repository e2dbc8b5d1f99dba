#pragma once

#include <functional>

#include "shell/app.hpp"

namespace kavro {

// The exit code of every start-up failure.
inline constexpr int startup_failure_exit_code = 101;

// Registers the plugins in their fixed order and installs the program's callbacks.
void register_program(shell::AppBuilder& builder);

using ContextMaker = std::function<shell::AppContext(shell::EmbeddedAssetTable)>;

// Starts the program on `builder` with the context that `make_context` builds on the
// context thread. Returns the exit code: 0 once the last window has closed, 101 for a
// start-up failure (its message already on standard error).
int run_application(shell::AppBuilder builder, const ContextMaker& make_context);

// The program as shipped: the platform's shell and the compiled-in context.
int run_application();

}  // namespace kavro
