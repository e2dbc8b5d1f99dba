/*
 * Builds a PermissionAuthority by moving the manifests and the resolved grants, denials and scopes
 * into it. Command and global scopes go under its scopes member, and the app-manifest flag is
 * copied.
 */
#include "shell/permissions.hpp"

namespace shell {

PermissionAuthority new_permission_authority(std::map<std::string, PermissionManifest> manifests,
                                             ResolvedCapabilities capabilities) {
  PermissionAuthority authority;
  authority.manifests = std::move(manifests);
  authority.command_grants = std::move(capabilities.command_grants);
  authority.command_denials = std::move(capabilities.command_denials);
  authority.scopes.command_scopes = std::move(capabilities.command_scopes);
  authority.scopes.global_scopes = std::move(capabilities.global_scopes);
  authority.has_app_command_manifest = capabilities.has_app_command_manifest;
  return authority;
}

}  // namespace shell
