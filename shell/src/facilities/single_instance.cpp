// One running copy per user and identifier. The platform's guard decides which copy runs; a
// later copy hands its directory and arguments to the running one and ends.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform.hpp"
#include "shell/app.hpp"
#include "shell/facilities.hpp"
#include "shell/handover.hpp"

namespace shell {
namespace {

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string_view name() const override { return facility_names::single_instance; }

  Result<void> initialize(const AppHandle& app, const nlohmann::json&) override {
    const std::string handover =
        encode_handover(handover_working_directory(), platform::process_arguments());
    auto claim = platform::claim_single_instance(
        platform::instance_names(app.config().identifier), handover,
        [this](std::span<const std::uint8_t> bytes) { receive(bytes); });
    if (!claim) return std::unexpected(claim.error());
    switch (claim->outcome) {
      case platform::InstanceClaim::Outcome::handed_over:
        std::fflush(nullptr);
        std::_Exit(0);
      case platform::InstanceClaim::Outcome::alone:
        return {};
      case platform::InstanceClaim::Outcome::first:
        app_ = std::make_unique<AppHandle>(app);
        guard_ = std::move(claim->guard);
        return {};
    }
    return {};
  }

 private:
  void receive(std::span<const std::uint8_t> bytes) {
    if (!app_ || !callback_) return;
    Handover handover = decode_handover(bytes);
    callback_(*app_, std::move(handover.arguments), std::move(handover.working_directory));
  }

  SecondInstanceCallback callback_;
  std::unique_ptr<AppHandle> app_;
  // Last member: dropped first, so no hand-over arrives once the rest is gone.
  std::unique_ptr<platform::InstanceGuard> guard_;
};

}  // namespace

std::unique_ptr<Plugin> init_single_instance_plugin(SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstance>(std::move(on_second_instance));
}

}  // namespace shell
