#include "shell/facilities/plugins.hpp"

namespace shell {

// The password function serves only the store's command that opens an encrypted store, which
// this shell does not carry: the facility holds its name and its place in the order alone.
std::unique_ptr<Plugin> init_secret_store_plugin(PasswordFunction) {
  return std::make_unique<NamedPlugin>(facility_names::secret_store);
}

}  // namespace shell
