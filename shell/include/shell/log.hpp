#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace shell {

// The logging facade: one logger per target, created without a sink and with its level at
// off, so every call returns before it formats anything.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace shell
