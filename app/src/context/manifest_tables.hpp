#pragma once

// Building blocks the namespace tables share; only the manifest sources include this.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/permissions.hpp"

namespace kavro::manifest_tables {

// One namespace before it becomes a manifest.
struct NamespaceContents {
  std::string key;
  std::vector<std::string> default_members;
  std::vector<shell::PermissionEntry> permissions;
  std::vector<shell::PermissionSet> sets;
};

// The tables write lists of names as one text, separated by spaces.
std::vector<std::string> words(std::string_view list);

// "allow-read-text-file" for read_text_file.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// The allow and the deny permission of each command.
void add_command_family(NamespaceContents& contents, const std::vector<std::string>& commands);

shell::PermissionEntry allowing(std::string identifier, std::vector<std::string> commands);
shell::PermissionEntry denying(std::string identifier, std::vector<std::string> commands);
shell::PermissionEntry scoped(std::string identifier, std::vector<nlohmann::json> entries);

NamespaceContents fs_contents();

}  // namespace kavro::manifest_tables
