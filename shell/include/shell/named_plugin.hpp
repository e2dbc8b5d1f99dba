#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/plugin.hpp"

namespace shell {

// A plugin, registered or core, that holds only its name and its place in the order: its
// commands, if a page were granted any, would not be found.
class NamedPlugin final : public Plugin {
 public:
  explicit NamedPlugin(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }

 private:
  std::string_view name_;
};

}  // namespace shell
