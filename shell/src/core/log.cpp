/*
 * Hands out one spdlog logger per target name, created on first request with its level set to off
 * and cached in a map that a function-local mutex guards.
 */
#include "shell/log.hpp"

#include <map>
#include <mutex>
#include <string>

namespace shell {

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::lock_guard guard(lock);
  auto found = loggers.find(target);
  if (found != loggers.end()) return found->second;
  auto created = std::make_shared<spdlog::logger>(std::string(target));
  created->set_level(spdlog::level::off);
  loggers.emplace(std::string(target), created);
  return created;
}

}  // namespace shell
