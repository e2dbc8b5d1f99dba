#pragma once

#include <utility>

#include "shell/plugins/updater.hpp"
#include "updater_settings.hpp"

namespace shell {

// An updater over settings of the test's own, without a running shell.
struct UpdaterTestPeer {
  static Result<Updater> create(UpdaterSettings settings, Version current_version) {
    return Updater::create(std::move(settings), std::move(current_version));
  }
};

}  // namespace shell
