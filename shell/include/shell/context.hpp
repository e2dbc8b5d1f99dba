#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/assets.hpp"
#include "shell/permissions.hpp"
#include "shell/version.hpp"

namespace shell {

// An image the shell shows as the windows' icon; the pixels stay in the program's constant data.
struct Icon {
  std::span<const std::uint8_t> rgba;  // rows top first, R G B A
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowConfig {
  std::string label;
  std::string url;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> content_security_policy;
  std::filesystem::path frontend_dir;
  std::vector<std::filesystem::path> bundle_icons;
  std::optional<std::filesystem::path> fixed_runtime_folder;
  std::vector<WindowConfig> window_list;
  // Each plugin's settings, by its registered name.
  std::unordered_map<std::string, nlohmann::json> plugin_settings;
};

struct PackageIdentity {
  std::string name;
  Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Everything the program hands the shell at start-up; unchanged once built.
struct AppContext {
  AppConfig config;
  PackageIdentity package;
  Icon default_icon;
  PermissionAuthority permissions;
  std::unique_ptr<AssetReader> assets;
  std::optional<std::vector<std::string>> global_api_scripts;
};

}  // namespace shell
