#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "context/manifest_tables.hpp"
#include "shell/plugins/plugins.hpp"

namespace kavro::manifest_tables {

namespace {

constexpr std::string_view fs_commands =
    "copy_file create exists fstat ftruncate lstat mkdir open read read_dir read_file "
    "read_text_file read_text_file_lines read_text_file_lines_next remove rename seek size "
    "start_accessing_security_scoped_resource stat stop_accessing_security_scoped_resource "
    "truncate unwatch watch write write_file write_text_file";

// Reading lines needs the follow-up call, and writing a file opens and writes it, so these
// two allow more than their command; their deny twins still name only the command.
struct WiderAllow {
  std::string_view command;
  std::string_view allowed;
};
constexpr WiderAllow wider_allows[] = {
    {"read_text_file_lines", "read_text_file_lines read_text_file_lines_next"},
    {"write_file", "write_file open write"},
};

// Bundles of commands without scopes. The last entry of each app-specific list names a scope
// permission, not a command.
struct SinglePermission {
  std::string_view identifier;
  std::string_view allowed;
};
constexpr SinglePermission single_permissions[] = {
    {"create-app-specific-dirs", "mkdir scope-app-index"},
    {"read-app-specific-dirs-recursive",
     "read_dir read_file read_text_file read_text_file_lines read_text_file_lines_next exists "
     "scope-app-recursive"},
    {"read-all",
     "read_dir read_file read open read_text_file read_text_file_lines "
     "read_text_file_lines_next seek stat lstat fstat exists watch unwatch"},
    {"read-dirs", "read_dir stat lstat fstat exists"},
    {"read-files",
     "read_file read open read_text_file read_text_file_lines read_text_file_lines_next seek "
     "stat lstat fstat exists"},
    {"read-meta", "read_dir stat lstat fstat exists size"},
    {"write-all",
     "mkdir create copy_file remove rename truncate ftruncate write write_file write_text_file"},
    {"write-files",
     "create copy_file remove rename truncate ftruncate write write_file write_text_file"},
    {"scope", ""},
    {"deny-webview-data-linux", ""},
    {"deny-webview-data-windows", ""},
};

// "app" stands for the application's own directories; every other base directory's variable
// is its name in upper case.
constexpr std::string_view app_directory_variables =
    "APPCONFIG APPDATA APPLOCALDATA APPCACHE APPLOG";
constexpr std::string_view single_base_directories =
    "appcache appconfig appdata applocaldata applog audio cache config data desktop document "
    "download exe font home localdata log picture public resource runtime temp template video";

// Each scope holds the directory itself, and then what lies below it: its entries for
// scope-DIR, nothing for -index, everything for -recursive.
struct ScopeRule {
  std::string_view suffix;
  std::string_view below;
};
constexpr ScopeRule scope_rules[] = {
    {"", "/*"},
    {"-index", ""},
    {"-recursive", "/**"},
};

struct DirectorySetRule {
  std::string_view suffix;
  std::string_view commands;
  std::string_view scope_suffix;
};
constexpr DirectorySetRule directory_set_rules[] = {
    {"-read", "read-all", ""},        {"-read-recursive", "read-all", "-recursive"},
    {"-write", "write-all", ""},      {"-write-recursive", "write-all", "-recursive"},
    {"-meta", "read-meta", "-index"}, {"-meta-recursive", "read-meta", "-recursive"},
};

struct BaseDirectory {
  std::string name;
  std::vector<std::string> variables;
};

std::vector<BaseDirectory> base_directories() {
  std::vector<BaseDirectory> directories{{"app", words(app_directory_variables)}};
  for (auto& name : words(single_base_directories)) {
    std::string variable = name;
    for (char& c : variable) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    directories.push_back({std::move(name), {std::move(variable)}});
  }
  return directories;
}

}  // namespace

NamespaceContents fs_contents() {
  NamespaceContents contents;
  contents.key = shell::plugin_name::fs;
  contents.default_members = {"create-app-specific-dirs", "read-app-specific-dirs-recursive",
                              "deny-default"};

  add_command_family(contents, words(fs_commands));
  for (const auto& wider : wider_allows) {
    const std::string identifier = allow_identifier(wider.command);
    for (auto& permission : contents.permissions)
      if (permission.identifier == identifier) permission.allowed_commands = words(wider.allowed);
  }

  for (const auto& directory : base_directories()) {
    for (const auto& rule : scope_rules) {
      std::vector<nlohmann::json> paths;
      for (const auto& variable : directory.variables) {
        paths.push_back({{"path", "$" + variable}});
        if (!rule.below.empty())
          paths.push_back({{"path", "$" + variable + std::string(rule.below)}});
      }
      contents.permissions.push_back(
          scoped("scope-" + directory.name + std::string(rule.suffix), std::move(paths)));
    }
    for (const auto& rule : directory_set_rules)
      contents.sets.push_back(
          {.identifier = "allow-" + directory.name + std::string(rule.suffix),
           .description = "",
           .members = {std::string(rule.commands),
                       "scope-" + directory.name + std::string(rule.scope_suffix)}});
  }

  for (const auto& single : single_permissions)
    contents.permissions.push_back(allowing(std::string(single.identifier), words(single.allowed)));
  contents.sets.push_back({.identifier = "deny-default",
                           .description = "",
                           .members = {"deny-webview-data-linux", "deny-webview-data-windows"}});
  return contents;
}

}  // namespace kavro::manifest_tables
