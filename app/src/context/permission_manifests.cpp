#include "context/permission_manifests.hpp"

namespace kavro {

std::map<std::string, shell::PermissionManifest> permission_manifests() {
  return {};
}

shell::ResolvedCapabilities empty_grant() {
  return {};
}

}  // namespace kavro
