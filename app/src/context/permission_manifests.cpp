#include "context/permission_manifests.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

#include "context/manifest_tables.hpp"
#include "shell/plugins/plugins.hpp"

namespace kavro {

namespace manifest_tables {

namespace {

std::string family_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  identifier.append(command);
  std::ranges::replace(identifier, '_', '-');
  return identifier;
}

}  // namespace

std::vector<std::string> words(std::string_view list) {
  std::vector<std::string> result;
  for (auto word : std::views::split(list, ' '))
    if (!word.empty()) result.emplace_back(word.begin(), word.end());
  return result;
}

std::string allow_identifier(std::string_view command) {
  return family_identifier("allow-", command);
}

std::string deny_identifier(std::string_view command) {
  return family_identifier("deny-", command);
}

shell::PermissionEntry allowing(std::string identifier, std::vector<std::string> commands) {
  shell::PermissionEntry permission;
  permission.identifier = std::move(identifier);
  permission.allowed_commands = std::move(commands);
  return permission;
}

shell::PermissionEntry denying(std::string identifier, std::vector<std::string> commands) {
  shell::PermissionEntry permission;
  permission.identifier = std::move(identifier);
  permission.denied_commands = std::move(commands);
  return permission;
}

shell::PermissionEntry scoped(std::string identifier, std::vector<nlohmann::json> entries) {
  shell::PermissionEntry permission;
  permission.identifier = std::move(identifier);
  permission.scope_allow = std::move(entries);
  return permission;
}

void add_command_family(NamespaceContents& contents, const std::vector<std::string>& commands) {
  for (const auto& command : commands) {
    contents.permissions.push_back(allowing(allow_identifier(command), {command}));
    contents.permissions.push_back(denying(deny_identifier(command), {command}));
  }
}

}  // namespace manifest_tables

namespace {

using manifest_tables::add_command_family;
using manifest_tables::allow_identifier;
using manifest_tables::allowing;
using manifest_tables::deny_identifier;
using manifest_tables::denying;
using manifest_tables::NamespaceContents;
using manifest_tables::scoped;
using manifest_tables::words;

// A namespace whose permissions are exactly the allow/deny pairs of its commands, and whose
// default set allows some of them, in the order given.
struct FamilyNamespace {
  std::string_view key;
  std::string_view commands;
  std::string_view allowed_by_default;
};

constexpr FamilyNamespace family_namespaces[] = {
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier "
     "name register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "supports_multiple_windows shell_version version",
     "version name shell_version identifier bundle_type register_listener remove_listener "
     "supports_multiple_windows"},
    {"core:event", "emit emit_to listen unlisten", "listen unlisten emit emit_to"},
    {"core:image", "from_bytes from_path new rgba size", "new from_bytes from_path rgba size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu "
     "set_as_window_menu text set_text is_enabled set_enabled set_accelerator "
     "set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked set_icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"core:resources", "close", "close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
     "set_temp_dir_path set_icon_as_template set_icon_with_as_template "
     "set_show_menu_on_left_click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize "
     "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
     "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position "
     "destroy get_all_windows hide inner_position inner_size internal_toggle_maximize "
     "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize "
     "minimize monitor_from_point outer_position outer_size primary_monitor "
     "request_user_attention scale_factor scene_identifier set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
     "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
     "set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable set_min_size "
     "set_minimizable set_overlay_icon set_position set_progress_bar set_resizable set_shadow "
     "set_simple_fullscreen set_size set_size_constraints set_skip_taskbar set_theme set_title "
     "set_title_bar_style set_visible_on_all_workspaces show start_dragging "
     "start_resize_dragging theme title toggle_maximize unmaximize unminimize",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size "
     "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable "
     "is_maximizable is_minimizable is_closable is_visible is_enabled title current_monitor "
     "primary_monitor monitor_from_point available_monitors cursor_position theme "
     "is_always_on_top activity_name scene_identifier internal_toggle_maximize"},
    {shell::plugin_name::notification,
     "batch cancel check_permissions create_channel delete_channel get_active get_pending "
     "is_permission_granted list_channels notify permission_state register_action_types "
     "register_listener remove_active request_permission show",
     "is_permission_granted request_permission notify register_action_types register_listener "
     "cancel get_pending remove_active get_active check_permissions show batch list_channels "
     "delete_channel create_channel permission_state"},
    // Naming the machine is left to an explicit grant.
    {shell::plugin_name::os, "arch exe_extension family hostname locale os_type platform version",
     "arch exe_extension family locale os_type platform version"},
    {shell::plugin_name::process, "exit restart", "exit restart"},
    {shell::plugin_name::store,
     "clear delete entries get get_store has keys length load reload reset save set values",
     "load get_store set get has delete clear reset keys values entries length reload save"},
    {shell::plugin_name::secret_store,
     "create_client destroy execute_procedure get_store_record initialize load_client "
     "remove_secret remove_store_record save save_secret save_store_record",
     "create_client get_store_record initialize execute_procedure load_client save_secret "
     "save_store_record save"},
    {shell::plugin_name::updater, "check download download_and_install install",
     "check download install download_and_install"},
};

NamespaceContents family_contents(const FamilyNamespace& family) {
  NamespaceContents contents;
  contents.key = family.key;
  add_command_family(contents, words(family.commands));
  for (const auto& command : words(family.allowed_by_default))
    contents.default_members.push_back(allow_identifier(command));
  return contents;
}

// The aggregate grants what each core plugin grants by default.
NamespaceContents core_contents() {
  NamespaceContents contents;
  contents.key = "core";
  for (const auto& plugin : words("path event window webview app image resources menu tray"))
    contents.default_members.push_back("core:" + plugin + ":default");
  return contents;
}

// Asking and confirming are message dialogs with other buttons.
NamespaceContents dialog_contents() {
  NamespaceContents contents;
  contents.key = shell::plugin_name::dialog;
  contents.default_members = {"allow-message", "allow-save", "allow-open"};
  add_command_family(contents, words("message open save"));
  for (std::string_view kind : {"ask", "confirm"}) {
    contents.permissions.push_back(allowing(allow_identifier(kind), {"message"}));
    contents.permissions.push_back(denying(deny_identifier(kind), {"message"}));
  }
  return contents;
}

NamespaceContents opener_contents() {
  NamespaceContents contents;
  contents.key = shell::plugin_name::opener;
  contents.default_members = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
  add_command_family(contents, words("open_path open_url reveal_item_in_dir"));
  std::vector<nlohmann::json> urls;
  for (const auto& url : words("mailto:* tel:* http://* https://*")) urls.push_back({{"url", url}});
  contents.permissions.push_back(scoped("allow-default-urls", std::move(urls)));
  return contents;
}

shell::PermissionManifest to_manifest(NamespaceContents contents) {
  shell::PermissionManifest manifest;
  manifest.default_set = shell::PermissionSet{
      .identifier = "default", .description = "", .members = std::move(contents.default_members)};
  for (auto& permission : contents.permissions) {
    std::string identifier = permission.identifier;
    manifest.permission_map.insert_or_assign(std::move(identifier), std::move(permission));
  }
  for (auto& set : contents.sets) {
    std::string identifier = set.identifier;
    manifest.set_map.insert_or_assign(std::move(identifier), std::move(set));
  }
  return manifest;
}

}  // namespace

std::map<std::string, shell::PermissionManifest> permission_manifests() {
  std::vector<NamespaceContents> namespaces;
  namespaces.push_back(core_contents());
  for (const auto& family : family_namespaces) namespaces.push_back(family_contents(family));
  namespaces.push_back(dialog_contents());
  namespaces.push_back(manifest_tables::fs_contents());
  namespaces.push_back(opener_contents());
  std::ranges::stable_sort(namespaces, {}, &NamespaceContents::key);

  std::map<std::string, shell::PermissionManifest> manifests;
  for (auto& contents : namespaces) {
    std::string key = contents.key;
    manifests.insert_or_assign(std::move(key), to_manifest(std::move(contents)));
  }
  return manifests;
}

shell::ResolvedCapabilities empty_grant() {
  return {};
}

}  // namespace kavro
