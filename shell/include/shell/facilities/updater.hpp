#pragma once

// The updater facility: asks the configured update feed whether a newer release exists. It
// downloads and installs nothing; the public key is kept for the download that would verify
// against it.

#include <asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.hpp"
#include "shell/version.hpp"

namespace shell {

class AppHandle;

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  nlohmann::json windows;  // the Windows installer's options, kept as given; null when absent
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

// Reads the facility's entry of the configuration (null: all defaults; a key set to null
// counts as absent). Keys it does not know are skipped; a known key of the wrong type, an endpoint
// that is no absolute URL, or one that is not https while insecure transport is off, is an error.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

// What the facility leaves in the managed state once initialised.
struct UpdaterState {
  UpdaterSettings settings;
};

// A release that the feed offers and that is newer than the running version.
struct AvailableUpdate {
  std::string version;  // canonical text of the announced version: no leading "v"
  std::string current_version;
  std::string download_url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string target;  // the target name whose download was chosen
  nlohmann::json raw_json;
};

class Updater {
 public:
  // Fails when there is no endpoint to ask.
  static Result<Updater> create(UpdaterSettings settings, Version current_version);

  // Asks the endpoints in order until one answers with a release document. May take any
  // time: bounding it is the caller's business. Abandoning the awaiting task aborts the
  // request in flight. The updater may be dropped while the query runs.
  asio::awaitable<Result<std::optional<AvailableUpdate>>> query_update_feed() const;

 private:
  struct Config;
  explicit Updater(std::shared_ptr<const Config> config) : config_(std::move(config)) {}
  static asio::awaitable<Result<std::optional<AvailableUpdate>>> query(
      std::shared_ptr<const Config> config);
  std::shared_ptr<const Config> config_;
};

// A new updater from the facility's state and the running version.
Result<Updater> obtain_updater(const AppHandle& app);

}  // namespace shell
