#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/error.hpp"
#include "shell/plugins/updater.hpp"

namespace shell {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  nlohmann::json windows;  // the Windows installer's options, kept as given; null when absent
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

// Reads the plugin's entry of the configuration (null: all defaults; a key set to null
// counts as absent). Keys it does not know are skipped; a known key of the wrong type, an endpoint
// that is no absolute URL, or one that is not https while insecure transport is off, is an error.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

// What the plugin leaves in the managed state once initialised.
struct UpdaterState {
  UpdaterSettings settings;
};

}  // namespace shell
