// Plugins that the program registers but never calls: their page commands are refused by
// the grant, so they only need a name and a place in the start-up order.

#include "shell/named_plugin.hpp"
#include "shell/plugins/plugins.hpp"

namespace shell {

std::unique_ptr<Plugin> init_fs_plugin() {
  return std::make_unique<NamedPlugin>(plugin_name::fs);
}
std::unique_ptr<Plugin> init_process_plugin() {
  return std::make_unique<NamedPlugin>(plugin_name::process);
}
std::unique_ptr<Plugin> init_store_plugin() {
  return std::make_unique<NamedPlugin>(plugin_name::store);
}
// The password function serves only the store's command that opens an encrypted store, which
// this shell does not carry.
std::unique_ptr<Plugin> init_secret_store_plugin(PasswordFunction) {
  return std::make_unique<NamedPlugin>(plugin_name::secret_store);
}

}  // namespace shell
