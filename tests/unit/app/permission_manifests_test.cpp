/*
 * Checks the permission manifests that permission_manifests builds: nineteen namespaces in key
 * order, the number of permissions, sets and commands in each, and the shape that entries, sets
 * and scopes keep. The map is built once into a static, and small helpers pull out keys, scope
 * paths and command names. commands_of drives both the allow/deny pairing check and the last test,
 * where a permission authority built on the empty grant must refuse every such command, by its
 * plugin-prefixed and its bare name, for a local and a remote origin.
 */
#include "context/permission_manifests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_gate.hpp"
#include "shell/plugins/plugins.hpp"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

namespace {

using Manifests = std::map<std::string, shell::PermissionManifest>;

// Built on first use and shared by every test as a const reference, so no test can change what
// another sees.
const Manifests& manifests() {
  static const Manifests built = kavro::permission_manifests();
  return built;
}

// at throws std::out_of_range on an unknown key, so a wrong identifier fails the test through the
// exception instead of reading a default entry.
const shell::PermissionManifest& manifest(const std::string& key) {
  return manifests().at(key);
}

const shell::PermissionEntry& permission(const std::string& key, const std::string& identifier) {
  return manifest(key).permission_map.at(identifier);
}

// A std::map iterates in key order, which for these ASCII keys is byte order; "core" precedes
// "core:app" because it is a prefix of it.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// value() throws if the entry has no allow scopes, and at throws if a scope lacks a path member.
std::vector<std::string> paths_of(const shell::PermissionEntry& entry) {
  std::vector<std::string> paths;
  for (const auto& scope : entry.scope_allow.value()) paths.push_back(scope.at("path"));
  return paths;
}

// True for an entry that allows, denies and scopes nothing and names no platforms; its identifier
// and description are not looked at.
bool carries_nothing(const shell::PermissionEntry& entry) {
  return entry.allowed_commands.empty() && entry.denied_commands.empty() && !entry.scope_allow &&
         !entry.scope_deny && !entry.platforms;
}

// Command names use underscores and permission identifiers dashes: read_text_file pairs with
// allow-read-text-file.
std::string dashed(std::string text) {
  std::ranges::replace(text, '_', '-');
  return text;
}

// The commands a namespace names: every entry of an allowed or denied list, except the scope
// permissions that two fs bundles list beside their commands.
std::set<std::string> commands_of(const shell::PermissionManifest& manifest) {
  std::set<std::string> commands;
  for (const auto& [identifier, entry] : manifest.permission_map) {
    for (const auto* list : {&entry.allowed_commands, &entry.denied_commands})
      for (const auto& name : *list)
        if (!name.starts_with("scope-")) commands.insert(name);
  }
  return commands;
}

// commands counts distinct names from commands_of, not identifiers: core:app's 30 permissions are
// its 15 commands times an allow and a deny.
struct NamespaceCounts {
  std::string key;
  size_t permissions;
  size_t sets;
  size_t commands;
};

// fs shows the extras: 27 commands give 54 paired permissions, and 75 scoped permissions plus 11
// more reach its 140. dialog's 10 are 3 pairs plus allow and deny for ask and confirm; opener's 7
// are 3 pairs plus allow-default-urls.
const std::vector<NamespaceCounts> namespace_counts = {
    {"core", 0, 0, 0},           {"core:app", 30, 0, 15},  {"core:event", 8, 0, 4},
    {"core:image", 10, 0, 5},    {"core:menu", 44, 0, 22}, {"core:path", 16, 0, 8},
    {"core:resources", 2, 0, 1}, {"core:tray", 24, 0, 12}, {"core:webview", 36, 0, 18},
    {"core:window", 156, 0, 78}, {"dialog", 10, 0, 3},     {"fs", 140, 151, 27},
    {"notification", 32, 0, 16}, {"opener", 7, 0, 3},      {"os", 16, 0, 8},
    {"process", 4, 0, 2},        {"store", 28, 0, 14},     {"tresor", 22, 0, 11},
    {"updater", 8, 0, 4},
};

}  // namespace

// The secret-store plugin's name must sort between "store" and "updater" for this order to hold.
TEST(PermissionManifests, HoldTheNineteenNamespacesInByteOrder) {
  EXPECT_THAT(keys_of(manifests()),
              ElementsAre("core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                          "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                          "fs", "notification", "opener", "os", "process", "store",
                          std::string(shell::plugin_name::secret_store), "updater"));
}

// The totals are the sums of the table below: 593 permissions, all 151 sets in fs, and 76 scoped
// permissions, fs's 75 plus opener's allow-default-urls.
TEST(PermissionManifests, CountsPerNamespaceAndInAll) {
  size_t permissions = 0, sets = 0, scoped = 0, scope_entries = 0;
  for (const auto& [key, each] : manifests()) {
    permissions += each.permission_map.size();
    sets += each.set_map.size();
    for (const auto& [identifier, entry] : each.permission_map) {
      if (!entry.scope_allow) continue;
      ++scoped;
      scope_entries += entry.scope_allow->size();
    }
  }
  EXPECT_EQ(manifests().size(), 19u);
  EXPECT_EQ(permissions, 593u);
  EXPECT_EQ(sets, 151u);
  EXPECT_EQ(scoped, 76u);
  EXPECT_EQ(scope_entries, 149u);

  // A namespace added to the manifests without a row here changes the size and fails before the
  // per-namespace checks.
  ASSERT_EQ(namespace_counts.size(), manifests().size());
  for (const auto& expected : namespace_counts) {
    SCOPED_TRACE(expected.key);
    ASSERT_TRUE(manifests().contains(expected.key));
    const auto& each = manifest(expected.key);
    EXPECT_EQ(each.permission_map.size(), expected.permissions);
    EXPECT_EQ(each.set_map.size(), expected.sets);
    EXPECT_EQ(commands_of(each).size(), expected.commands);
  }
}

// Every namespace has a default set with an empty description and no scope schema; no permission
// carries a description, deny scopes, platforms or a version.
TEST(PermissionManifests, CarryNoTextAndOnlyAllowScopes) {
  for (const auto& [key, each] : manifests()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(each.default_set.has_value());
    EXPECT_EQ(each.default_set->identifier, "default");
    EXPECT_EQ(each.default_set->description, "");
    EXPECT_FALSE(each.scope_schema.has_value());
    for (const auto& [identifier, entry] : each.permission_map) {
      SCOPED_TRACE(identifier);
      EXPECT_EQ(entry.identifier, identifier);
      EXPECT_FALSE(entry.description.has_value());
      EXPECT_FALSE(entry.scope_deny.has_value());
      EXPECT_FALSE(entry.platforms.has_value());
      EXPECT_FALSE(entry.permission_version.has_value());
      if (!entry.scope_allow) continue;
      for (const auto& scope : *entry.scope_allow) {
        ASSERT_TRUE(scope.is_object());
        ASSERT_EQ(scope.size(), 1u);
        // Each scope is a one-member object keyed url in opener and path elsewhere, and since size
        // is 1, begin() is that single value.
        EXPECT_TRUE(scope.contains(key == "opener" ? "url" : "path")) << scope.dump();
        EXPECT_TRUE(scope.begin()->is_string());
      }
    }
    for (const auto& [identifier, set] : each.set_map) {
      EXPECT_EQ(set.identifier, identifier);
      EXPECT_EQ(set.description, "");
    }
  }
}

// A misspelt member would name nothing; the two app-specific fs bundles likewise name real
// scope permissions.
TEST(PermissionManifests, SetMembersNameWhatExists) {
  for (const auto& [key, each] : manifests()) {
    SCOPED_TRACE(key);
    std::vector<const shell::PermissionSet*> sets{&*each.default_set};
    for (const auto& [identifier, set] : each.set_map) sets.push_back(&set);
    for (const auto* set : sets) {
      for (const auto& member : set->members) {
        SCOPED_TRACE(set->identifier + " names " + member);
        // core's default set names other namespaces' defaults: "core:path:default" cut at its last
        // colon gives "core:path", which must be a key.
        if (key == "core") {
          const auto plugin_key = member.substr(0, member.rfind(':'));
          ASSERT_TRUE(manifests().contains(plugin_key));
          EXPECT_EQ(member, plugin_key + ":default");
        } else {
          EXPECT_TRUE(each.permission_map.contains(member) || each.set_map.contains(member));
        }
      }
    }
    // A scope- name listed inside an fs bundle's allowed commands must itself be a permission in
    // the same namespace.
    for (const auto& [identifier, entry] : each.permission_map)
      for (const auto& name : entry.allowed_commands)
        if (name.starts_with("scope-")) {
          EXPECT_TRUE(each.permission_map.contains(name)) << name;
        }
  }
}

TEST(PermissionManifests, EveryCommandHasItsAllowAndDenyPair) {
  // The fs allow permissions that take the commands they depend on with them.
  const std::map<std::string, std::vector<std::string>> wider_allows = {
      {"fs/read_text_file_lines", {"read_text_file_lines", "read_text_file_lines_next"}},
      {"fs/write_file", {"write_file", "open", "write"}},
  };
  // Two per command: 593 less dialog's four ask/confirm entries, opener's allow-default-urls, fs's
  // 75 scoped and 11 further entries leaves 502, which is 251 commands.
  size_t family_permissions = 0;
  for (const auto& [key, each] : manifests()) {
    for (const auto& command : commands_of(each)) {
      SCOPED_TRACE(key + " " + command);
      const auto allow = each.permission_map.find("allow-" + dashed(command));
      const auto deny = each.permission_map.find("deny-" + dashed(command));
      ASSERT_NE(allow, each.permission_map.end());
      ASSERT_NE(deny, each.permission_map.end());
      family_permissions += 2;

      // Keyed as namespace/command, so fs/write_file expects write_file, open and write, while
      // every other allow expects just its command.
      const auto wider = wider_allows.find(key + "/" + command);
      EXPECT_EQ(allow->second.allowed_commands,
                wider == wider_allows.end() ? std::vector<std::string>{command} : wider->second);
      EXPECT_THAT(allow->second.denied_commands, IsEmpty());
      EXPECT_FALSE(allow->second.scope_allow.has_value());
      EXPECT_THAT(deny->second.allowed_commands, IsEmpty());
      EXPECT_THAT(deny->second.denied_commands, ElementsAre(command));
      EXPECT_FALSE(deny->second.scope_allow.has_value());
    }
  }
  // Beyond the pairs: dialog's four, opener's one, fs's scopes and bundles.
  EXPECT_EQ(family_permissions, 593u - 4 - 1 - 75 - 11);
}

TEST(PermissionManifests, DefaultSetsInTheirOrder) {
  // The core aggregate keeps this listed order, not key order.
  EXPECT_THAT(manifest("core").default_set->members,
              ElementsAre("core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"));
  EXPECT_THAT(manifest("core:event").default_set->members,
              ElementsAre("allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"));
  EXPECT_THAT(manifest("core:app").default_set->members,
              ElementsAre("allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                          "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                          "allow-supports-multiple-windows"));
  EXPECT_THAT(
      manifest("fs").default_set->members,
      ElementsAre("create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"));
  EXPECT_THAT(manifest("opener").default_set->members,
              ElementsAre("allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"));
  EXPECT_THAT(manifest("dialog").default_set->members,
              ElementsAre("allow-message", "allow-save", "allow-open"));

  // The remaining defaults are checked by size only.
  const struct {
    std::string key;
    size_t members;
  } sizes[] = {{"core:image", 5}, {"core:menu", 22},   {"core:path", 8},    {"core:resources", 1},
               {"core:tray", 12}, {"core:webview", 4}, {"core:window", 28}, {"notification", 16},
               {"os", 7},         {"process", 2},      {"store", 14},       {"tresor", 8},
               {"updater", 4}};
  for (const auto& [key, members] : sizes)
    EXPECT_THAT(manifest(key).default_set->members, SizeIs(members)) << key;
}

TEST(PermissionManifests, CoreHoldsOnlyItsAggregateAndResourcesOnlyClose) {
  EXPECT_THAT(manifest("core").permission_map, IsEmpty());
  EXPECT_THAT(manifest("core").set_map, IsEmpty());
  // core:resources holds a single command, close, so its map is just that one pair.
  EXPECT_THAT(keys_of(manifest("core:resources").permission_map),
              ElementsAre("allow-close", "deny-close"));
}

TEST(PermissionManifests, OsDefaultLeavesOutTheHostname) {
  const auto& os = manifest("os");
  EXPECT_TRUE(os.permission_map.contains("allow-hostname"));
  EXPECT_TRUE(os.permission_map.contains("deny-hostname"));
  // The hostname pair exists, but the default grants every listed os query except it.
  EXPECT_THAT(os.default_set->members,
              ElementsAre("allow-arch", "allow-exe-extension", "allow-family", "allow-locale",
                          "allow-os-type", "allow-platform", "allow-version"));
}

TEST(PermissionManifests, DialogAskAndConfirmNameTheMessageCommand) {
  // ask and confirm have no command of their own and map onto message, which is why they sit
  // outside the allow/deny pairs.
  for (const std::string kind : {"ask", "confirm"}) {
    const auto& allow = permission("dialog", "allow-" + kind);
    const auto& deny = permission("dialog", "deny-" + kind);
    EXPECT_THAT(allow.allowed_commands, ElementsAre("message")) << kind;
    EXPECT_THAT(allow.denied_commands, IsEmpty()) << kind;
    EXPECT_THAT(deny.denied_commands, ElementsAre("message")) << kind;
    EXPECT_THAT(deny.allowed_commands, IsEmpty()) << kind;
  }
}

TEST(PermissionManifests, OpenerDefaultUrlsAreScopeOnly) {
  // Grants no command, only URL scopes in the order mailto, tel, http, https.
  const auto& urls = permission("opener", "allow-default-urls");
  EXPECT_THAT(urls.allowed_commands, IsEmpty());
  EXPECT_THAT(urls.denied_commands, IsEmpty());
  ASSERT_TRUE(urls.scope_allow.has_value());
  EXPECT_THAT(
      *urls.scope_allow,
      ElementsAre(nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}},
                  nlohmann::json{{"url", "http://*"}}, nlohmann::json{{"url", "https://*"}}));
}

TEST(PermissionManifests, FsScopePermissionsHoldTheirPathsInOrder) {
  const struct {
    std::string identifier;
    std::vector<std::string> paths;
  } cases[] = {
      {"scope-home", {"$HOME", "$HOME/*"}},
      {"scope-home-index", {"$HOME"}},
      {"scope-home-recursive", {"$HOME", "$HOME/**"}},
      {"scope-video-recursive", {"$VIDEO", "$VIDEO/**"}},
      {"scope-appcache-index", {"$APPCACHE"}},
      {"scope-app-index", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
      {"scope-app",
       {"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*",
        "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}},
      {"scope-app-recursive",
       {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA",
        "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}},
  };
  for (const auto& [identifier, paths] : cases) {
    const auto& scope = permission("fs", identifier);
    EXPECT_EQ(paths_of(scope), paths) << identifier;
    EXPECT_THAT(scope.allowed_commands, IsEmpty()) << identifier;
    EXPECT_THAT(scope.denied_commands, IsEmpty()) << identifier;
  }

  size_t scopes = 0;
  for (const auto& [identifier, entry] : manifest("fs").permission_map)
    if (entry.scope_allow) ++scopes;
  // Only scoped entries count, so the bare scope permission, which carries nothing, is not among
  // the 75.
  EXPECT_EQ(scopes, 75u);
}

TEST(PermissionManifests, FsGivesEachBaseDirectorySixTwoMemberSets) {
  const auto& fs = manifest("fs");
  std::vector<std::string> directories;
  for (const auto& [identifier, entry] : fs.permission_map)
    if (identifier.starts_with("scope-") && identifier.ends_with("-index"))
      directories.push_back(identifier.substr(6, identifier.size() - 6 - 6));
  // 25 directories with six sets each give 150 sets; deny-default makes the 151.
  ASSERT_THAT(directories, SizeIs(25));
  EXPECT_EQ(directories.front(), "app");

  for (const auto& directory : directories)
    for (const auto* suffix :
         {"-read", "-read-recursive", "-write", "-write-recursive", "-meta", "-meta-recursive"})
      EXPECT_TRUE(fs.set_map.contains("allow-" + directory + suffix)) << directory << suffix;
  // Every per-directory set pairs one bundle with one scope, so only deny-default may differ in
  // size.
  for (const auto& [identifier, set] : fs.set_map)
    if (identifier != "deny-default") {
      EXPECT_THAT(set.members, SizeIs(2)) << identifier;
    }

  EXPECT_THAT(fs.set_map.at("allow-download-write-recursive").members,
              ElementsAre("write-all", "scope-download-recursive"));
  EXPECT_THAT(fs.set_map.at("allow-app-meta").members, ElementsAre("read-meta", "scope-app-index"));
  EXPECT_THAT(fs.set_map.at("allow-home-meta-recursive").members,
              ElementsAre("read-meta", "scope-home-recursive"));
  EXPECT_THAT(fs.set_map.at("allow-video-read").members, ElementsAre("read-all", "scope-video"));
}

TEST(PermissionManifests, FsDefaultDeniesNothing) {
  // The fs default includes deny-default, but its members and the bare scope permission carry
  // nothing, so it takes no command away.
  const auto& deny_default = manifest("fs").set_map.at("deny-default");
  EXPECT_THAT(deny_default.members,
              ElementsAre("deny-webview-data-linux", "deny-webview-data-windows"));
  for (const auto& member : deny_default.members)
    EXPECT_TRUE(carries_nothing(permission("fs", member))) << member;
  EXPECT_TRUE(carries_nothing(permission("fs", "scope")));
}

TEST(PermissionManifests, FsBundlesListTheirCommandsInOrder) {
  const struct {
    std::string identifier;
    std::vector<std::string> allowed;
  } cases[] = {
      {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
      {"read-app-specific-dirs-recursive",
       {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "exists", "scope-app-recursive"}},
      {"read-all",
       {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch",
        "unwatch"}},
      {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
      {"read-files",
       {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}},
      {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
      {"write-all",
       {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
        "write_file", "write_text_file"}},
      {"write-files",
       {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
        "write_text_file"}},
  };
  for (const auto& [identifier, allowed] : cases) {
    const auto& bundle = permission("fs", identifier);
    // EXPECT_EQ on the vectors makes the listed order part of the check.
    EXPECT_EQ(bundle.allowed_commands, allowed) << identifier;
    EXPECT_THAT(bundle.denied_commands, IsEmpty()) << identifier;
    EXPECT_FALSE(bundle.scope_allow.has_value()) << identifier;
  }
}

TEST(PermissionManifests, FsAllowTwinsNameMoreThanTheirDenyTwins) {
  // allow-write-file also lets open and write through, while deny-write-file blocks only
  // write_file.
  EXPECT_THAT(permission("fs", "allow-write-file").allowed_commands,
              ElementsAre("write_file", "open", "write"));
  EXPECT_THAT(permission("fs", "deny-write-file").denied_commands, ElementsAre("write_file"));
  EXPECT_THAT(permission("fs", "allow-read-text-file-lines").allowed_commands,
              ElementsAre("read_text_file_lines", "read_text_file_lines_next"));
  EXPECT_THAT(permission("fs", "deny-read-text-file-lines").denied_commands,
              ElementsAre("read_text_file_lines"));
}

TEST(PermissionManifests, EmptyGrantRefusesEveryCommandTheyName) {
  // The authority keeps every manifest but grants nothing under the empty grant.
  const auto authority = shell::new_permission_authority(manifests(), kavro::empty_grant());
  EXPECT_EQ(keys_of(authority.manifests), keys_of(manifests()));
  const shell::PageOrigin origins[] = {{shell::PageOrigin::Kind::local, ""},
                                       {shell::PageOrigin::Kind::remote, "https://kavro.ir/"}};
  size_t asked = 0;
  for (const auto& [key, each] : manifests()) {
    // core namespaces drop the "core:" prefix in command names, so core:app's version is asked as
    // "plugin:app|version" and as "version".
    const std::string plugin = key.starts_with("core:") ? key.substr(5) : key;
    for (const auto& command : commands_of(each)) {
      for (const auto& name : {"plugin:" + plugin + "|" + command, command}) {
        for (const auto& origin : origins) {
          // No grant is found for either form of the name, from the local page or from the remote
          // origin.
          EXPECT_FALSE(shell::find_command_grants(authority, name, "main", "main", origin)) << name;
          ++asked;
        }
      }
    }
  }
  // 251 commands times two names times two origins gives 1,004 lookups, written as 4 × 502 / 2.
  EXPECT_EQ(asked, 4u * (593 - 4 - 1 - 75 - 11) / 2);
}
