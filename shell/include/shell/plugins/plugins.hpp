#pragma once

// The shell's plugins. Each factory returns the plugin ready for AppBuilder::plugin().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

// Called on the running copy's main thread when another copy hands over.
using SecondInstanceCallback = std::function<void(
    const AppHandle& app, std::vector<std::string> arguments, std::string working_directory)>;

// Turns the password of a store request into the store's key bytes.
using PasswordFunction = std::function<std::vector<std::uint8_t>(std::string_view password)>;

std::unique_ptr<Plugin> init_single_instance_plugin(SecondInstanceCallback on_second_instance);
std::unique_ptr<Plugin> init_notification_plugin();
std::unique_ptr<Plugin> init_updater_plugin();
std::unique_ptr<Plugin> init_opener_plugin();
std::unique_ptr<Plugin> init_fs_plugin();
std::unique_ptr<Plugin> init_os_plugin();
std::unique_ptr<Plugin> init_process_plugin();
std::unique_ptr<Plugin> init_dialog_plugin();
std::unique_ptr<Plugin> init_store_plugin();
std::unique_ptr<Plugin> init_secret_store_plugin(PasswordFunction password);

// The registered names, one definition each.
namespace plugin_name {
inline constexpr std::string_view single_instance = "single-instance";
inline constexpr std::string_view notification = "notification";
inline constexpr std::string_view updater = "updater";
inline constexpr std::string_view opener = "opener";
inline constexpr std::string_view fs = "fs";
inline constexpr std::string_view os = "os";
inline constexpr std::string_view process = "process";
inline constexpr std::string_view dialog = "dialog";
inline constexpr std::string_view store = "store";
inline constexpr std::string_view secret_store = "tresor";
}  // namespace plugin_name

}  // namespace shell
