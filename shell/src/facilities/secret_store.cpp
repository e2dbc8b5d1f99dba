#include "shell/facilities.hpp"

namespace shell {
namespace {

class SecretStore final : public Plugin {
 public:
  explicit SecretStore(PasswordFunction password) : password_(std::move(password)) {}
  std::string_view name() const override { return facility_names::secret_store; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }

 private:
  PasswordFunction password_;
};

}  // namespace

std::unique_ptr<Plugin> init_secret_store_plugin(PasswordFunction password) {
  return std::make_unique<SecretStore>(std::move(password));
}

}  // namespace shell
