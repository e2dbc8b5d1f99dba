#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/commands.hpp"

namespace shell {

// A page's listener for one event, registered through the event plugin.
struct EventListener {
  std::string event;
  std::string window;
  std::uint64_t handler = 0;
};

// The running shell's state, shared by every AppHandle.
struct AppState {
  AppContext context;
  std::unique_ptr<Backend> backend;
  AssetOrigin asset_origin;
  std::unique_ptr<Runtime> runtime;
  std::vector<std::unique_ptr<Plugin>> plugins;
  // The core plugins and the channel plugin, asked before the program's plugins.
  std::vector<std::unique_ptr<Plugin>> core_plugins;
  // Proves that a command comes from a page the shell initialised.
  std::string invoke_key;
  SetupHook setup;
  CommandHandler command_handler;
  bool setup_failed = false;

  // Guards context.permissions alone; never held while a command runs.
  std::mutex permissions_lock;

  std::mutex listeners_lock;
  std::vector<EventListener> listeners;

  std::mutex managed_lock;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed;
};

}  // namespace shell
