/*
 * Joins the configured fixed-runtime folder onto the executable's directory and exports the result
 * through the environment variable. Nothing changes when no folder is configured or the executable
 * path is unknown.
 */
#include "runtime_folder.hpp"

#include "platform.hpp"

namespace shell {

std::optional<std::filesystem::path> fixed_runtime_path(const std::filesystem::path& executable,
                                                        const std::filesystem::path& folder) {
  if (!executable.has_parent_path()) return std::nullopt;
  return executable.parent_path() / folder;
}

void apply_fixed_runtime_folder(const AppConfig& config) {
  if (!config.fixed_runtime_folder) return;
  const auto executable = platform::executable_path();
  if (!executable) return;
  if (auto path = fixed_runtime_path(*executable, *config.fixed_runtime_folder))
    platform::set_environment_variable(fixed_runtime_variable, *path);
}

}  // namespace shell
