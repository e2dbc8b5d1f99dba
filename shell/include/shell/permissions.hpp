#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// Which pages an entry speaks for.
struct PageOrigin {
  enum class Kind { local, remote };
  Kind kind;
  std::string url;  // the page URL for a remote page
};

// One entry of a grant or a denial: the origins, windows and web views it covers.
struct CommandGrantEntry {
  bool local = false;
  std::vector<std::string> remote_url_patterns;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> permission_version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

// What a namespace could grant; reference data that no admission decision reads.
struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::optional<nlohmann::json> scope_schema;
  std::map<std::string, PermissionEntry> permission_map;
  std::map<std::string, PermissionSet> set_map;
};

using CommandEntries = std::map<std::string, std::vector<CommandGrantEntry>>;

// The grant: what is allowed and denied to which pages.
struct ResolvedCapabilities {
  CommandEntries command_grants;
  CommandEntries command_denials;
  std::map<std::string, nlohmann::json> command_scopes;
  std::map<std::string, nlohmann::json> global_scopes;
  bool has_app_command_manifest = false;
};

struct ScopeStore {
  std::map<std::string, nlohmann::json> command_scopes;
  std::map<std::string, nlohmann::json> global_scopes;
};

// The manifests joined with the grant. The shell keeps it behind a lock of its own.
struct PermissionAuthority {
  std::map<std::string, PermissionManifest> manifests;
  CommandEntries command_grants;
  CommandEntries command_denials;
  ScopeStore scopes;
  bool has_app_command_manifest = false;
};

PermissionAuthority new_permission_authority(std::map<std::string, PermissionManifest> manifests,
                                             ResolvedCapabilities capabilities);

}  // namespace shell
