// Facilities that the program registers but never calls: their page commands are refused by
// the grant, so they only need a name and a place in the start-up order.

#include "shell/facilities.hpp"

namespace shell {
namespace {

class RegisteredOnly final : public Plugin {
 public:
  explicit RegisteredOnly(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(const AppHandle&, const nlohmann::json&) override { return {}; }

 private:
  std::string_view name_;
};

}  // namespace

std::unique_ptr<Plugin> init_fs_plugin() {
  return std::make_unique<RegisteredOnly>(facility_names::fs);
}
std::unique_ptr<Plugin> init_process_plugin() {
  return std::make_unique<RegisteredOnly>(facility_names::process);
}
std::unique_ptr<Plugin> init_store_plugin() {
  return std::make_unique<RegisteredOnly>(facility_names::store);
}
std::unique_ptr<Plugin> init_os_plugin() {
  return std::make_unique<RegisteredOnly>(facility_names::os);
}
std::unique_ptr<Plugin> init_dialog_plugin() {
  return std::make_unique<RegisteredOnly>(facility_names::dialog);
}
std::unique_ptr<Plugin> init_notification_plugin() {
  return std::make_unique<RegisteredOnly>(facility_names::notification);
}
std::unique_ptr<Plugin> init_opener_plugin() {
  return std::make_unique<RegisteredOnly>(facility_names::opener);
}
std::unique_ptr<Plugin> init_updater_plugin() {
  return std::make_unique<RegisteredOnly>(facility_names::updater);
}

}  // namespace shell
