#pragma once

#include <map>
#include <string>

#include "shell/permissions.hpp"

namespace kavro {

// The manifests of every command namespace, keyed by namespace.
std::map<std::string, shell::PermissionManifest> permission_manifests();

// The grant: empty, so no page may call a plugin and only local pages reach the
// program's own commands.
shell::ResolvedCapabilities empty_grant();

}  // namespace kavro
