#pragma once

// The updater plugin: asks the configured update feed whether a newer release exists. It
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

// The plugin's settings, as read from its entry of the configuration.
struct UpdaterSettings;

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
  // Asks the endpoints in order until one answers with a release document. May take any
  // time: bounding it is the caller's business. Abandoning the awaiting task aborts the
  // request in flight. The updater may be dropped while the query runs.
  asio::awaitable<Result<std::optional<AvailableUpdate>>> query_update_feed() const;

 private:
  friend Result<Updater> obtain_updater(const AppHandle& app);
  friend struct UpdaterTestPeer;
  // Fails when there is no endpoint to ask.
  static Result<Updater> create(UpdaterSettings settings, Version current_version);
  struct Config;
  explicit Updater(std::shared_ptr<const Config> config) : config_(std::move(config)) {}
  static asio::awaitable<Result<std::optional<AvailableUpdate>>> query(
      std::shared_ptr<const Config> config);
  std::shared_ptr<const Config> config_;
};

// A new updater from the plugin's state and the running version.
Result<Updater> obtain_updater(const AppHandle& app);

}  // namespace shell
