#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// The running shell's state, shared by every AppHandle.
struct AppState {
  AppContext context;
  std::unique_ptr<Backend> backend;
  AssetOrigin asset_origin;
  std::unique_ptr<Runtime> runtime;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<std::string> core_modules;
  SetupHook setup;
  CommandHandler command_handler;
  bool setup_failed = false;

  // Guards context.permissions alone; never held while a command runs.
  std::mutex permissions_lock;

  std::mutex managed_lock;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed;
};

}  // namespace shell
