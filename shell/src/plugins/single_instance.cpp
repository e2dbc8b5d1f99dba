// One running copy per user and identifier. A later copy hands its working directory and
// arguments to the running one, waits until they were handled, and ends; how the two find
// each other is the platform's part (instance_guard.hpp).

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "instance_guard.hpp"
#include "platform.hpp"
#include "shell/app.hpp"
#include "shell/handover.hpp"
#include "shell/plugins/plugins.hpp"

namespace shell {
namespace {

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string_view name() const override { return plugin_name::single_instance; }

  Result<void> initialize(const AppHandle& app, const nlohmann::json&) override {
    app_.emplace(app);
    auto claim = platform::claim_instance(
        app.config().identifier,
        [] { return encode_handover(handover_working_directory(), platform::process_arguments()); },
        [this](std::span<const std::uint8_t> text) { deliver(text); });
    return std::visit(
        [this](auto& outcome) -> Result<void> {
          using Outcome = std::decay_t<decltype(outcome)>;
          if constexpr (std::is_same_v<Outcome, platform::HandedOver>) {
            std::fflush(nullptr);
            std::_Exit(0);
          } else if constexpr (std::is_same_v<Outcome, platform::HandoverRefused>) {
            return fail(outcome.reason);
          } else if constexpr (std::is_same_v<Outcome, platform::RunAlone>) {
            // The guard is a convenience; a copy must never fail to start for its sake.
            std::fprintf(stderr, "single instance: %s; this copy runs on its own\n",
                         outcome.reason.c_str());
          } else {
            guard_ = std::move(outcome);
          }
          return {};
        },
        claim);
  }

 private:
  void deliver(std::span<const std::uint8_t> text) {
    auto app = app_ ? app_->lock() : std::nullopt;
    if (!callback_ || !app) return;
    Handover handover = decode_handover(text);
    callback_(*app, std::move(handover.arguments), std::move(handover.working_directory));
  }

  SecondInstanceCallback callback_;
  std::optional<WeakAppHandle> app_;
  std::unique_ptr<platform::InstanceGuard> guard_;
};

}  // namespace

std::unique_ptr<Plugin> init_single_instance_plugin(SecondInstanceCallback on_second_instance) {
  return std::make_unique<SingleInstance>(std::move(on_second_instance));
}

}  // namespace shell
