#pragma once

#include <cstddef>

#include "shell/runtime.hpp"

namespace shell {

struct RuntimeTestPeer {
  // How many tasks the run time has been given so far.
  static std::size_t spawned_tasks(const Runtime& runtime) { return runtime.spawned_.load(); }
};

}  // namespace shell
