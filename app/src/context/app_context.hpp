#pragma once

#include <stdexcept>
#include <string_view>

#include "shell/context.hpp"

namespace kavro {

// Thrown when the context cannot be built; it ends start-up.
class ContextError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds the application context around the asset table. `version_text` is the package
// version; only a text that is no semantic version makes the build fail.
shell::AppContext build_app_context(shell::EmbeddedAssetTable assets,
                                    std::string_view version_text);

// The context as the program ships it.
shell::AppContext make_app_context(shell::EmbeddedAssetTable assets);

}  // namespace kavro
