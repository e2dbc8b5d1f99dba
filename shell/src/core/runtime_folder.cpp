#include "runtime_folder.hpp"

#include <cstdlib>
#include <system_error>

namespace shell {

std::optional<std::filesystem::path> fixed_runtime_path(const std::filesystem::path& executable,
                                                        const std::filesystem::path& folder) {
  if (!executable.has_parent_path()) return std::nullopt;
  return executable.parent_path() / folder;
}

void apply_fixed_runtime_folder(const AppConfig& config) {
  if (!config.fixed_runtime_folder) return;
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  if (auto path = fixed_runtime_path(executable, *config.fixed_runtime_folder))
    ::setenv(fixed_runtime_variable, path->c_str(), 1);
}

}  // namespace shell
