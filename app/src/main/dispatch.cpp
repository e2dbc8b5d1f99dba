#include "main/dispatch.hpp"

#include "shell/app.hpp"
#include "updater/update_checker.hpp"

namespace kavro {

bool dispatch_command(shell::CommandRequest& request) {
  // Exact bytes and length: no case folding, no trimming.
  if (request.name != check_for_updates_command) return false;
  auto app = shell::read_app_argument(request, check_for_updates_command);
  if (!app) return false;
  app->spawn(check_for_updates(std::move(request)));
  return true;
}

std::vector<std::uint8_t> secret_store_password_bytes(std::string_view password) {
  return {password.begin(), password.end()};
}

}  // namespace kavro
