#include "shell/facilities.hpp"

namespace shell {
namespace {

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return facility_names::single_instance; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }

 private:
  SecondInstanceCallback callback_;
};

}  // namespace

std::unique_ptr<Plugin> init_single_instance_plugin(SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstance>(std::move(on_second_instance));
}

}  // namespace shell
